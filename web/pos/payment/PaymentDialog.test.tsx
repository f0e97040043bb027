import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { apply_lang } from '../../shared/i18n';
import { PaymentDialog } from './PaymentDialog';

function setup(total: number) {
  const onDone = vi.fn();
  render(<PaymentDialog total={total} has_customer={false} onClose={() => {}} onDone={onDone} />);
  const box = document.getElementById('pay-amount') as HTMLInputElement;
  return { box, onDone, user: userEvent.setup() };
}

const tile = (name: string) => screen.getByRole('button', { name });
const tender_amounts = () => [...document.querySelectorAll('.tenders li')].map((li) => li.textContent);

beforeEach(() => apply_lang('en'));

describe('the amount box', () => {
  it('opens with the total selected, so typing replaces it', async () => {
    const { box, user } = setup(25);
    expect(box).toHaveFocus();
    expect(box).toHaveValue('25');
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 2]);
    await user.keyboard('100');
    expect(box).toHaveValue('100');
    await user.click(tile('Cash'));
    expect(tender_amounts()).toEqual(['Cash100 EGP✕']);
    expect(screen.getByTestId('pay-row')).toHaveTextContent('Change due75 EGP');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('selects the whole text again when it gets the focus back', async () => {
    const { box, user } = setup(125.5);
    await user.keyboard('50');
    await user.click(tile('Cash'));
    expect(box).toHaveValue('75.5');
    await user.tab({ shift: true }); // the tile holds the focus; back to the box
    expect(box).toHaveFocus();
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 4]);
    await user.keyboard('20');
    expect(box).toHaveValue('20');
  });

  it('keeps the selection through the click that focused the box, not through later ones', async () => {
    const { box, user } = setup(125.5);
    await user.keyboard('50');
    await user.click(tile('Cash'));
    box.focus();
    expect(fireEvent.mouseUp(box)).toBe(false); // the click's mouseup is held back
    expect([box.selectionStart, box.selectionEnd]).toEqual([0, 4]);
    expect(fireEvent.mouseUp(box)).toBe(true); // a second click places the caret as usual
  });

  it.each([
    // total, typed, the line shown
    [25, '25100', 'That amount is too large. At most 25,000 EGP.'],
    [5000, '2000000', 'That amount is too large. At most 1,000,000 EGP.'],
    [25, '1.2.3', 'That amount is not a number. Type it in digits.'],
    [25, 'abc', 'That amount is not a number. Type it in digits.'],
  ])('total %d: %j is refused with a clear line and adds nothing', async (total, typed, line) => {
    const { box, user } = setup(total);
    await user.keyboard(typed);
    expect(box).toHaveValue(typed);
    await user.click(tile('Cash'));
    expect(screen.getByRole('alert')).toHaveTextContent(line);
    expect(tender_amounts()).toEqual([]);
    expect(box).toHaveAttribute('aria-invalid', 'true');
    expect(screen.getByRole('button', { name: /^Save/ })).toBeDisabled();
    // Mending the text takes the line away; the mended amount is then taken.
    await user.clear(box);
    expect(screen.queryByRole('alert')).toBeNull();
    await user.type(box, String(total));
    await user.click(tile('Cash'));
    expect(tender_amounts()).toHaveLength(1);
  });

  it('shows the refusal in Arabic too', async () => {
    apply_lang('ar');
    const { user } = setup(25);
    await user.keyboard('25100');
    await user.click(tile('كاش'));
    expect(screen.getByRole('alert')).toHaveTextContent('المبلغ كبير أوي. أقصى مبلغ ٢٥٬٠٠٠ ج.');
  });

  it('takes a typed 10.004 as 10', async () => {
    const { user } = setup(25);
    await user.keyboard('10.004');
    await user.click(tile('Card'));
    expect(tender_amounts()).toEqual(['Card10 EGP✕']);
    expect(screen.getByLabelText('Amount')).toHaveValue('15');
  });
});
