import 'fake-indexeddb/auto';
import { IDBFactory } from 'fake-indexeddb';
import { act, render, screen } from '@testing-library/react';
import { apply_lang, send_lang_event } from '../shared/i18n';
import { kv_put, use_database } from '../shared/data/store';
import { AssistantWindowRoot } from './AssistantWindowRoot';
import type { SignInProps } from './AssistantPanel';

// The point of sale's sign-in comes from the app entry; here only its title shows.
function SignIn({ title }: SignInProps) {
  return <h1>{title}</h1>;
}

const CATALOG = {
  tenant: { id: 't', name: 'Nile' },
  device: { id: 'd', name: 'Till' },
  staff: [],
  products: [],
  variants: [],
};

beforeEach(() => {
  use_database(new IDBFactory());
  apply_lang('ar');
});

describe('AssistantWindowRoot', () => {
  it.each([
    ['no token', null, CATALOG],
    ['a token but no stored catalogue', 'tok', null],
  ])('%s: the pairing hint', async (_, token, cat) => {
    if (token) await kv_put('token', token);
    if (cat) await kv_put('catalog', cat);
    render(<AssistantWindowRoot SignIn={SignIn} />);
    expect(await screen.findByText('اربط الجهاز الأول من شاشة البرنامج الرئيسية.')).toBeInTheDocument();
  });

  it('a paired device: the assistant’s sign-in; a language switch redraws it', async () => {
    await kv_put('token', 'tok');
    await kv_put('catalog', CATALOG);
    render(<AssistantWindowRoot SignIn={SignIn} />);
    expect(await screen.findByText('مساعد تافرين')).toBeInTheDocument();
    act(() => {
      apply_lang('en');
      send_lang_event();
    });
    expect(screen.getByText('Tavrin assistant')).toBeInTheDocument();
  });

  it('a window opened before pairing shows the panel once paired, when it comes to the front', async () => {
    render(<AssistantWindowRoot SignIn={SignIn} />);
    expect(await screen.findByText('اربط الجهاز الأول من شاشة البرنامج الرئيسية.')).toBeInTheDocument();
    await kv_put('token', 'tok');
    await kv_put('catalog', CATALOG);
    expect(screen.queryByText('مساعد تافرين')).toBeNull();
    act(() => {
      window.dispatchEvent(new Event('focus'));
    });
    expect(await screen.findByText('مساعد تافرين')).toBeInTheDocument();
  });
});
