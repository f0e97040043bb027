import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// The shared stylesheet as rules: selectors and their declarations, comments left out.
function rules(css: string): { selector: string; body: string }[] {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  return [...plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap((m) =>
    m[1].split(',').map((selector) => ({ selector: selector.trim(), body: m[2] })),
  );
}

describe('the shared stylesheet', () => {
  const all = rules(readFileSync(resolve(__dirname, 'styles.css'), 'utf8'));

  it("draws every scrollbar of both windows: the engine's own keeps an idle page repainting", () => {
    const bar = all.find((r) => r.selector === '::-webkit-scrollbar');
    expect(bar?.body).toMatch(/width\s*:/);
    expect(bar?.body).toMatch(/height\s*:/);
    expect(all.find((r) => r.selector === '::-webkit-scrollbar-thumb')?.body).toMatch(/background\s*:/);
  });
});
