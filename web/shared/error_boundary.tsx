import { Component, type ErrorInfo, type ReactNode } from 'react';
import { pick_text } from './i18n';

export interface ScreenBoundaryProps {
  children?: ReactNode;
  /** Where "back home" leads; the boundary draws its screen again after calling it. */
  onHome: () => void;
  /** The label of the way back ("back home" unless given). */
  home_label?: { ar: string; en: string };
}

interface State {
  failed: boolean;
}

export const HOME_LABEL = { ar: 'ارجع للرئيسية', en: 'Back to home' };

/**
 * Catches what a screen throws while it is drawn, so that one bad value shows an error with a way
 * back instead of an empty window.
 */
export class ScreenBoundary extends Component<ScreenBoundaryProps, State> {
  state: State = { failed: false };

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error('screen failed:', error, info.componentStack);
  }

  private go_home = () => {
    this.props.onHome();
    this.setState({ failed: false });
  };

  render() {
    if (!this.state.failed) return this.props.children;
    const label = this.props.home_label ?? HOME_LABEL;
    return (
      <div className="center">
        <div className="card narrow center-text" role="alert">
          <h2>{pick_text('حصلت مشكلة في الشاشة دي', 'Something went wrong on this screen')}</h2>
          <p className="muted">
            {pick_text(
              'الفواتير اللي اتسجّلت محفوظة. ارجع وجرّب تاني، ولو المشكلة فضلت كلّم الدعم.',
              'Receipts already recorded are kept. Go back and try again; if it keeps happening, call support.',
            )}
          </p>
          <button type="button" className="primary" onClick={this.go_home}>
            {pick_text(label.ar, label.en)}
          </button>
        </div>
      </div>
    );
  }
}
