import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, renderHook, waitFor } from '@testing-library/react';
import { StrictMode, type ReactNode } from 'react';
import { beforeEach, describe, expect, it } from 'vitest';
import { kv_get, kv_put, use_database } from '../../shared/data/store';
import { FakeAudio, FakeDetector } from './test_fakes';
import { use_voice_controller } from './use_voice';

const overrides = {
  create_detector: async (events: ConstructorParameters<typeof FakeDetector>[0]) => new FakeDetector(events),
  make_audio: (src: string) => new FakeAudio(src),
};
const strict = ({ children }: { children: ReactNode }) => <StrictMode>{children}</StrictMode>;

beforeEach(() => {
  use_database(new IDBFactory());
  FakeDetector.made = [];
});

describe('use_voice_controller', () => {
  it('starts from the stored switch, survives a strict remount, releases the detector when disabled', async () => {
    await kv_put('voice_on', true);
    const { result, rerender } = renderHook(
      ({ enabled }) => use_voice_controller(enabled, () => {}, overrides),
      {
        initialProps: { enabled: true },
        wrapper: strict,
      },
    );
    await waitFor(() => expect(result.current.state).toBe('listening'));
    const live = FakeDetector.made.filter((d) => !d.destroyed);
    expect(live).toHaveLength(1);
    rerender({ enabled: false });
    expect(result.current.state).toBe('off');
    await waitFor(() => expect(FakeDetector.made.every((d) => d.destroyed)).toBe(true));
  });

  it('turning it off stores the switch', async () => {
    const { result } = renderHook(() => use_voice_controller(true, () => {}, overrides));
    act(() => result.current.setOn(true));
    await waitFor(() => expect(result.current.state).toBe('listening'));
    act(() => result.current.setOn(false));
    await waitFor(async () => expect(await kv_get('voice_on')).toBe(false));
    expect(result.current.state).toBe('off');
  });
});
