#include "main/shell.hpp"

int main(int argc, char** argv) {
    return tavrin::shell::app_main(argc, argv);
}
