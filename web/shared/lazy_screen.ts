// Screens a window may never show are loaded when first drawn, so a start parses and runs only
// what its first screen needs. `preload` starts the load early (a screen likely to come next).
import { lazy, type ComponentType, type LazyExoticComponent } from 'react';

export type LazyScreen<P> = LazyExoticComponent<ComponentType<P>> & { preload: () => Promise<void> };

/**
 * A component loaded on its first draw (under a Suspense) or on `preload`, whichever comes
 * first; one load either way. A failed load reaches the screen's error boundary when drawn.
 */
export function lazy_screen<P>(load: () => Promise<ComponentType<P>>): LazyScreen<P> {
  let loading: Promise<{ default: ComponentType<P> }> | null = null;
  const get = () => (loading ??= load().then((component) => ({ default: component })));
  const component = lazy(get) as LazyScreen<P>;
  component.preload = () =>
    get().then(
      () => undefined,
      () => undefined,
    );
  return component;
}
