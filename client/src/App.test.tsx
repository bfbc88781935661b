import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import type { HostBridge } from './host_bridge';

function installBridge(invoke: HostBridge['invoke']) {
  const bridge: HostBridge = { invoke, registerCallback: () => 1, windowLabel: 'main' };
  window.__HOST_BRIDGE__ = bridge;
  return invoke;
}

async function renderApp() {
  await act(async () => {
    render(<App />);
  });
}

describe('App', () => {
  afterEach(() => {
    cleanup();
    delete window.__HOST_BRIDGE__;
    document.documentElement.removeAttribute('data-theme');
  });

  it('shows the logo and no version outside the host', async () => {
    await renderApp();
    expect(screen.getByAltText('wendro').getAttribute('src')).toBe('/wendro-logo.svg');
    expect(screen.queryByTestId('host-version')).toBeNull();
  });

  it('reads app.version through the bridge inside the host', async () => {
    const invoke = installBridge(vi.fn(async () => '0.3.20'));
    await renderApp();
    expect(invoke).toHaveBeenCalledWith('app.version', {});
    expect(screen.getByTestId('host-version').textContent).toBe('v0.3.20');
  });

  it.each([
    ['a rejection', async () => Promise.reject('unknown command')],
    ['a non-text answer', async () => 42],
  ])('shows no version after %s', async (_name, answer) => {
    installBridge(vi.fn(answer));
    await renderApp();
    expect(screen.queryByTestId('host-version')).toBeNull();
  });

  it('uses the dark logo on a dark page', async () => {
    document.documentElement.setAttribute('data-theme', 'dark');
    await renderApp();
    expect(screen.getByAltText('wendro').getAttribute('src')).toBe('/wendro-logo-oscuro.svg');
  });
});
