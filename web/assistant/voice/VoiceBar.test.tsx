import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { apply_lang } from '../../shared/i18n';
import { LangProvider } from '../../shared/lang_context';
import type { VoiceState } from './controller';
import { VoiceBar, voice_outline_class } from './VoiceBar';

afterEach(() => apply_lang('ar'));

function draw(state: VoiceState, error: string | null = null, lang: 'ar' | 'en' = 'ar') {
  apply_lang(lang);
  const props = { state, error, gender: 'female' as const, setGender: vi.fn(), setOn: vi.fn() };
  render(
    <LangProvider>
      <VoiceBar {...props} />
    </LangProvider>,
  );
  return props;
}

describe('VoiceBar', () => {
  it.each([
    ['starting', null, 'بفتح المايك…'],
    ['hearing', null, '🎙️ بسمعك…'],
    ['thinking', null, '⏳ بفهم اللي قلته…'],
    ['speaking', null, '🔊 بتكلم…'],
    ['error', 'Invalid constraint', 'مقدرتش أفتح المايك'],
    ['listening', 'mic', 'مقدرتش أفتح المايك'],
    ['listening', 'network', 'اتكلم على طول'],
  ] as [VoiceState, string | null, string][])('%s (%s) reads “%s”', (state, error, text) => {
    draw(state, error);
    expect(screen.getByRole('status')).toHaveTextContent(text);
  });

  it('picks the voice and turns the mic off, in English too', async () => {
    const props = draw('listening', null, 'en');
    expect(screen.getByRole('button', { name: /Female/ })).toHaveAttribute('aria-pressed', 'true');
    await userEvent.click(screen.getByRole('button', { name: /Male$/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Mic off' }));
    expect(props.setGender).toHaveBeenCalledWith('male');
    expect(props.setOn).toHaveBeenCalledWith(false);
    expect(screen.getByRole('group', { name: 'Assistant voice' })).toBeInTheDocument();
  });

  it('outlines the bubble only while on', () => {
    expect(voice_outline_class(false, 'off')).toBe('');
    expect(voice_outline_class(true, 'hearing')).toBe('voice-outline voice-outline--hearing');
  });
});
