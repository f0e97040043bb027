// Types of what the TypeScript tests take from faults.mjs.
/** A small seeded generator of numbers in [0, 1), so a failing random run can be repeated. */
export function make_rng(seed: number): () => number;
