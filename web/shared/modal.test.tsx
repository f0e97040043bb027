import { fireEvent, render, screen } from '@testing-library/react';
import { apply_lang } from './i18n';
import { Modal } from './modal';

beforeEach(() => apply_lang('en'));

describe('Modal', () => {
  function open() {
    const onClose = vi.fn();
    render(
      <Modal title="Payment" onClose={onClose}>
        <button type="button">inside</button>
      </Modal>,
    );
    return onClose;
  }

  it('is a modal dialog labelled with its title', () => {
    open();
    const dialog = screen.getByRole('dialog', { name: 'Payment' });
    expect(dialog).toHaveAttribute('aria-modal', 'true');
    expect(screen.getByRole('heading', { name: 'Payment' })).toBeInTheDocument();
  });

  it.each([
    ['Escape anywhere', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
    ['the close button', () => fireEvent.click(screen.getByRole('button', { name: 'Close' }))],
    ['a click outside the box', () => fireEvent.click(document.querySelector('.overlay')!)],
  ])('%s closes it', (_, act) => {
    const onClose = open();
    act();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('clicks and other keys inside do not', () => {
    const onClose = open();
    fireEvent.click(screen.getByRole('button', { name: 'inside' }));
    fireEvent.click(screen.getByRole('dialog'));
    fireEvent.keyDown(document.body, { key: 'Enter' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('stops listening once closed', () => {
    const onClose = vi.fn();
    const { unmount } = render(<Modal title="x" onClose={onClose} />);
    unmount();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
  });

  it('keeps keyboard focus inside while open', () => {
    render(
      <>
        <input aria-label="behind" />
        <Modal title="Payment" onClose={() => {}}>
          <input aria-label="amount" />
          <button type="button">save</button>
        </Modal>
      </>,
    );
    const dialog = screen.getByRole('dialog');
    expect(dialog).toHaveFocus();
    const close = screen.getByRole('button', { name: 'Close' });
    const save = screen.getByRole('button', { name: 'save' });
    save.focus();
    fireEvent.keyDown(save, { key: 'Tab' });
    expect(close).toHaveFocus();
    fireEvent.keyDown(close, { key: 'Tab', shiftKey: true });
    expect(save).toHaveFocus();
    screen.getByLabelText('behind').focus();
    fireEvent.keyDown(document.body, { key: 'Tab' });
    expect(close).toHaveFocus();
  });
});
