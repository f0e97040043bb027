import { fireEvent, render, screen } from '@testing-library/react';
import { apply_lang } from './i18n';
import { Modal } from './modal';
import { lower_click_shield } from './click_shield';

beforeEach(() => {
  apply_lang('en');
  lower_click_shield();
});

// A real click: the button goes down and comes up on the same element.
function press_and_release(el: Element, detail = 1) {
  fireEvent.mouseDown(el, { detail });
  fireEvent.mouseUp(el, { detail });
  fireEvent.click(el, { detail });
}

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
    ['a click outside the box', () => press_and_release(document.querySelector('.overlay')!)],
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

  it('a click on the overlay that began before it opened, or inside the box, does not close it', () => {
    const onClose = open();
    // the rest of the click that opened it: only the release and the click reach the overlay
    fireEvent.mouseUp(document.querySelector('.overlay')!);
    fireEvent.click(document.querySelector('.overlay')!);
    // a drag from the box out onto the overlay
    fireEvent.mouseDown(screen.getByRole('button', { name: 'inside' }));
    fireEvent.click(document.querySelector('.overlay')!);
    expect(onClose).not.toHaveBeenCalled();
  });

  it('the second click of a double click that opened it goes to nobody', () => {
    const onClose = open();
    press_and_release(document.querySelector('.overlay')!, 2);
    expect(onClose).not.toHaveBeenCalled();
    // a click of its own closes it
    press_and_release(document.querySelector('.overlay')!, 1);
    expect(onClose).toHaveBeenCalledTimes(1);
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
