// The desktop host's bridge as the page sees it. Its presence is the one test for running
// inside the host.
export interface HostBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: unknown): Promise<unknown>;
  registerCallback(callback: (value: unknown) => void, once?: boolean): number;
  readonly windowLabel: string;
}

declare global {
  interface Window {
    __HOST_BRIDGE__?: HostBridge;
    __HOST_EVENTS__?: { unregisterListener(event: string, handle: number): void };
  }
}

export function hostBridge(): HostBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__HOST_BRIDGE__;
}

// The host program's version, or null outside the host or when the host does not answer.
export async function hostVersion(): Promise<string | null> {
  const bridge = hostBridge();
  if (!bridge) return null;
  try {
    const v = await bridge.invoke('app.version', {});
    return typeof v === 'string' ? v : null;
  } catch {
    return null;
  }
}
