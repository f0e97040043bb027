import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ModifierGroup, Product } from '../records';
import { apply_lang } from '../../shared/i18n';
import { OptionDialog } from './OptionDialog';

const product: Product = { id: 'p1', name_ar: 'قهوة', price: '30' };
const size: ModifierGroup = {
  id: 'g-size',
  name: 'Size',
  options: [
    { id: 's', name: 'Small', price: 0 },
    { id: 'l', name: 'Large', price: '5' },
  ],
  product_ids: ['p1'],
  categories: [],
  sort: 0,
  min_select: 1,
  max_select: 1,
};
const extras: ModifierGroup = {
  ...size,
  id: 'g-x',
  name: 'Extras',
  min_select: 0,
  max_select: 0,
  options: [{ id: 'c', name: 'Cream', price: 2 }],
};

beforeEach(() => apply_lang('en'));

function open() {
  const onDone = vi.fn();
  const onClose = vi.fn();
  render(
    <OptionDialog
      product={product}
      variant={null}
      groups={[size, extras]}
      onDone={onDone}
      onClose={onClose}
    />,
  );
  return { onDone, onClose, user: userEvent.setup() };
}

describe('OptionDialog', () => {
  it('Add waits for the required group, then hands over the choice in group order', async () => {
    const { onDone, user } = open();
    expect(screen.getByRole('dialog', { name: 'قهوة' })).toBeInTheDocument();
    expect(screen.getByText('Choose: Size')).toBeInTheDocument();
    expect(screen.getByText('Required')).toBeInTheDocument();
    expect(screen.getByText('Optional · any number')).toBeInTheDocument();
    const add = screen.getByRole('button', { name: /^Add/ });
    expect(add).toBeDisabled();
    await user.click(screen.getByRole('button', { name: /Cream/ }));
    await user.click(screen.getByRole('button', { name: /Large/ }));
    expect(screen.getByRole('button', { name: /Large/ })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByRole('button', { name: /Small/ })).toHaveTextContent('No extra');
    expect(add).toHaveTextContent('Add · 37 EGP');
    await user.click(add);
    expect(onDone).toHaveBeenCalledWith([
      { group: 'Size', name: 'Large', price: 5 },
      { group: 'Extras', name: 'Cream', price: 2 },
    ]);
  });

  it('closes on the overlay and "✕", never on a click inside', async () => {
    const { onClose, user } = open();
    await user.click(screen.getByRole('dialog'));
    expect(onClose).not.toHaveBeenCalled();
    await user.click(screen.getByRole('button', { name: 'Close' }));
    await user.click(document.querySelector('.overlay')!);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('closes on Escape like every dialog, and Tab stays inside it', async () => {
    const { onClose, user } = open();
    const dialog = screen.getByRole('dialog', { name: 'قهوة' });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    for (let i = 0; i < 8; i++) {
      await user.tab();
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
    }
    await user.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
