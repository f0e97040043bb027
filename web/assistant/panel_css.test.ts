import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';

// The panel's stylesheet as rules: selectors and their declarations, comments left out.
function rules(css: string): { selector: string; body: string }[] {
  const plain = css.replace(/\/\*[\s\S]*?\*\//g, '');
  return [...plain.matchAll(/([^{}]+)\{([^{}]*)\}/g)].flatMap((m) =>
    m[1].split(',').map((selector) => ({ selector: selector.trim(), body: m[2] })),
  );
}

describe('the panel stylesheet', () => {
  const all = rules(readFileSync(resolve(__dirname, 'panel.css'), 'utf8'));

  it('a long chat list scrolls: its chats keep their height', () => {
    const item = all.find((r) => r.selector === '.assist-chat-item');
    expect(item?.body).toMatch(/flex\s*:\s*none/);
  });

  it("draws the scrollbar of every area that scrolls: the engine's own keeps an idle page repainting", () => {
    const scrolling = all
      .filter((r) => /overflow(-y|-x)?\s*:\s*(auto|scroll)/.test(r.body))
      .map((r) => r.selector);
    expect(scrolling).toEqual(expect.arrayContaining(['.assist-log', '.assist-chats']));
    for (const selector of scrolling) {
      const own = all.filter((r) => r.selector.startsWith(selector + '::-webkit-scrollbar'));
      expect(
        own.map((r) => r.selector),
        selector,
      ).toEqual(
        expect.arrayContaining([`${selector}::-webkit-scrollbar`, `${selector}::-webkit-scrollbar-thumb`]),
      );
      const bar = own.find((r) => r.selector === `${selector}::-webkit-scrollbar`);
      expect(bar?.body, selector).toMatch(/width\s*:/);
    }
  });
});
