// @vitest-environment node
// The committed lint config keeps imports pointing one way; each case lints one import line with it.
import { fileURLToPath } from 'node:url';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';

const web = fileURLToPath(new URL('..', import.meta.url));
const repo = fileURLToPath(new URL('../..', import.meta.url));
const in_web = new ESLint({ cwd: web });
// bench/ and tests/ are linted from the repository with web's config (npm run lint:tools)
const in_repo = new ESLint({ cwd: repo, overrideConfigFile: 'web/eslint.config.js' });

async function refused(file: string, from: string): Promise<boolean> {
  const tool = /^(bench|tests)\//.test(file);
  const [result] = await (tool ? in_repo : in_web).lintText(`import '${from}';\n`, {
    filePath: (tool ? repo : web) + file,
  });
  return result.messages.some((m) => m.ruleId === 'no-restricted-imports');
}

describe('the import rule', () => {
  it.each([
    ['shared/i18n.ts', './data/store', false],
    ['shared/data/backend.ts', '../config', false],
    ['shared/i18n.ts', '../pos/records', true],
    ['shared/data/store.ts', '../../pos/records', true],
    ['shared/modal.tsx', '../assistant/AssistantWindowRoot', true],
    ['shared/modal.tsx', '../agent/loop', true],
    ['shared/modal.tsx', '../app/entry', true],
    ['pos/sell/SellScreen.tsx', '../../shared/data/store', false],
    ['pos/sell/SellScreen.tsx', '../records', false],
    ['pos/sell/SellScreen.tsx', '../../assistant/AssistantWindowRoot', true],
    ['pos/sell/SellScreen.tsx', '../../agent/loop', true],
    ['assistant/AssistantWindowRoot.tsx', '../shared/data/catalog', false],
    ['assistant/AssistantWindowRoot.tsx', '../agent/loop', false],
    ['assistant/AssistantWindowRoot.tsx', '../pos/screens', true],
    ['agent/loop.ts', '../shared/data/backend', false],
    ['agent/wrappers.ts', '../shared/bridge', false],
    ['assistant/AssistantPanel.tsx', '../agent', false],
    ['assistant/AssistantPanel.tsx', '../pos/screens/StaffLogin', true],
    ['agent/loop.ts', '../assistant/AssistantWindowRoot', true],
    ['agent/loop.ts', '../pos/backend', true],
    ['app/entry.tsx', '../pos/shell/AppShell', false],
    ['app/entry.tsx', '../assistant/AssistantWindowRoot', false],
    ['bench/outbox.bench.test.ts', '../web/pos/sync', false],
    ['bench/sell_page/main.tsx', '../../web/assistant/AssistantWindowRoot', true],
    ['tests/e2e/lib/proc.mjs', './display.mjs', false],
    ['tests/e2e/lib/proc.mjs', '../../../web/shared/config', true],
  ])('%s importing %s: refused %s', async (file, from, expected) => {
    expect(await refused(file, from)).toBe(expected);
  });
});
