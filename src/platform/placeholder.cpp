// Keeps the library non-empty until the platform services land.
namespace tavrin::platform {}
