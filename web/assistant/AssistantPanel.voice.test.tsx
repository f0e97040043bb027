import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { install_fake_bridge, type FakeBridge } from '../agent/test_support';
import { configure_backend, reset_backend } from '../shared/data/backend';
import type { Catalog } from '../shared/data/catalog';
import { kv_put, use_database } from '../shared/data/store';
import { apply_lang } from '../shared/i18n';
import { AssistantPanel, type SignInProps } from './AssistantPanel';
import { fake_image_layer } from './test_images';
import { FakeAudio, FakeDetector, samples_of_ms } from './voice/test_fakes';

const CATALOG: Catalog = {
  tenant: { id: 't', name: 'Nile' },
  device: { id: 'd', name: 'Till' },
  staff: [{ id: 'm', name: 'Mona', role: 'manager', pin_hash: '' }],
  products: [],
  variants: [],
};

function FakeSignIn({ cat, onLogin }: SignInProps) {
  return (
    <div>
      {(cat.staff ?? []).map((s) => (
        <button key={s.id} type="button" onClick={() => onLogin(s)}>
          {'sign in ' + s.name}
        </button>
      ))}
    </div>
  );
}

let bridge: FakeBridge;
let sent: Array<Record<string, unknown>>;
let heard: string[];
let steps: Array<Record<string, unknown>>;

beforeEach(async () => {
  use_database(new IDBFactory());
  await kv_put('token', 'tok');
  apply_lang('ar');
  sent = [];
  heard = [];
  steps = [];
  FakeDetector.made = [];
  FakeAudio.reset();
  bridge = install_fake_bridge('assist');
  bridge.answers.desk_screenshot = { data: 'JPEG', width: 1280, height: 720 };
  configure_backend({
    fetch: async (_url, init) => {
      const body = JSON.parse(String(init?.body)) as Record<string, unknown>;
      sent.push(body);
      if (body.action === 'stt') return new Response(JSON.stringify({ text: heard.shift() ?? '' }));
      if (body.action === 'tts') return new Response('{"mime":"audio/wav","audio":"AA=="}');
      if (body.action !== 'step') return new Response('{"ok":true}');
      const next = steps.shift() ?? { content: [{ type: 'text', text: 'تم' }], stop_reason: 'end_turn' };
      return new Response(JSON.stringify(next));
    },
  });
});

afterEach(() => {
  bridge.remove();
  reset_backend();
  document.documentElement.classList.remove('is-float');
});

function show() {
  return render(
    <AssistantPanel
      cat={CATALOG}
      SignIn={FakeSignIn}
      standalone
      onHome={() => {}}
      onUnpaired={() => {}}
      session_deps={{ layer: fake_image_layer() }}
      voice_overrides={{
        create_detector: async (events) => new FakeDetector(events),
        make_audio: (src) => new FakeAudio(src),
      }}
    />,
  );
}

/** One utterance through the detector; resolves when its transcription has been asked for. */
async function say(text: string) {
  heard.push(text);
  const before = sent.filter((s) => s.action === 'stt').length;
  const det = FakeDetector.made.filter((d) => !d.destroyed).at(-1) as FakeDetector;
  act(() => {
    det.events.on_speech_start();
    det.events.on_speech_end(samples_of_ms(1000));
  });
  await waitFor(() => expect(sent.filter((s) => s.action === 'stt').length).toBe(before + 1));
}

const starts = () => sent.filter((s) => s.action === 'start');

describe('AssistantPanel: voice', () => {
  it('the chat’s 🎙️ opens the voice bar; speech goes out as a request with `voice` on', async () => {
    const user = userEvent.setup();
    show();
    await user.click(screen.getByText('sign in Mona'));
    await user.click(screen.getByRole('button', { name: 'افتح مساعد تافرين' }));
    await user.click(screen.getByRole('button', { name: 'شغّل المايك واتكلم معايا' }));
    expect(await screen.findByText(/اتكلم على طول/)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'اقفل المايك', pressed: true })).toBeInTheDocument();
    await say('افتح الدرج');
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(JSON.stringify(starts()[0])).toContain('افتح الدرج');
    expect(starts()[0].voice).toBe(true);
    // the last text is spoken
    await waitFor(() => expect(sent.some((s) => s.action === 'tts' && s.text === 'تم')).toBe(true));
  });

  it('in the bubble the wake word opens the chat; a customer’s «متوافرين» sends nothing', async () => {
    await kv_put('voice_on', true);
    const user = userEvent.setup();
    show();
    await user.click(screen.getByText('sign in Mona'));
    await waitFor(() => expect(FakeDetector.made.some((d) => d.running)).toBe(true));
    expect(screen.getByRole('button', { name: 'افتح مساعد تافرين' })).toHaveClass('voice-outline');
    await say('الأصناف دي متوافرين؟');
    await act(async () => {
      await new Promise((r) => setTimeout(r, 50));
    });
    expect(starts()).toHaveLength(0);
    await say('يا تافرين افتح الدرج');
    await waitFor(() => expect(starts()).toHaveLength(1));
    expect(JSON.stringify(starts()[0])).toContain('افتح الدرج');
    expect(bridge.calls.filter((c) => c.command === 'desk_mode').map((c) => c.args.mode)).toContain('chat');
  });

  it('a spoken answer answers the panel’s question', async () => {
    steps = [
      { content: [{ type: 'tool_use', id: 'q1', name: 'ask_user', input: { question: 'أمسح الملف؟' } }] },
    ];
    await kv_put('voice_on', true);
    const user = userEvent.setup();
    show();
    await user.click(screen.getByText('sign in Mona'));
    await user.click(screen.getByRole('button', { name: 'افتح مساعد تافرين' }));
    await say('امسح الملف');
    await screen.findByText('أمسح الملف؟');
    // the question is spoken; once it has been said, the answer is heard
    await waitFor(() => expect(FakeAudio.made.length).toBeGreaterThan(0));
    act(() => FakeAudio.made.at(-1)?.end());
    await act(async () => {
      await new Promise((r) => setTimeout(r, 350));
    });
    await say('خلاص');
    await waitFor(() => expect(sent.filter((s) => s.action === 'step')).toHaveLength(2));
    expect(JSON.stringify(sent.filter((s) => s.action === 'step')[1])).toContain('خلاص');
    expect(bridge.names()).not.toContain('desk_stop');
  });
});
