// Screens a window may never show are loaded when first drawn, so a start parses and runs only
// what its first screen needs. `preload` starts the load early (a screen likely to come next).
// No Suspense: React holds a suspended screen back for at least 300 ms after its fallback, so a
// screen whose code is already here is drawn at once, and one still loading draws `fallback`
// until it has come.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';

export type LazyScreen<P> = ComponentType<P> & { preload: () => Promise<void> };

/** A component whose code is loaded on its first draw or on `preload`, whichever comes first. */
export function lazy_screen<P extends object>(
  load: () => Promise<ComponentType<P>>,
  fallback: ReactNode = null,
): LazyScreen<P> {
  let loaded: ComponentType<P> | null = null;
  let loading: Promise<ComponentType<P>> | null = null;
  const get = () =>
    (loading ??= load().then(
      (component) => (loaded = component),
      (e: unknown) => {
        // the next draw tries again
        loading = null;
        throw e;
      },
    ));

  function Screen(props: P) {
    const [state, set_state] = useState<{ component: ComponentType<P> | null; error?: unknown }>(() => ({
      component: loaded,
    }));
    useEffect(() => {
      if (state.component || state.error) return;
      let alive = true;
      get().then(
        (component) => alive && set_state({ component }),
        (error: unknown) => alive && set_state({ component: null, error: error ?? new Error('load failed') }),
      );
      return () => {
        alive = false;
      };
    }, [state]);
    // a failed load is the screen's failure: its error boundary shows it
    if (state.error) throw state.error;
    const Loaded = state.component;
    return Loaded ? <Loaded {...props} /> : fallback;
  }
  return Object.assign(Screen, {
    preload: () =>
      get().then(
        () => undefined,
        () => undefined,
      ),
  });
}
