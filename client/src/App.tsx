import { useEffect, useState } from 'react';
import { hostVersion } from './host_bridge';

function isDark(): boolean {
  return document.documentElement.getAttribute('data-theme') === 'dark';
}

export function App() {
  const [version, setVersion] = useState<string | null>(null);
  const [dark] = useState(isDark);

  useEffect(() => {
    let live = true;
    hostVersion().then((v) => {
      if (live) setVersion(v);
    });
    return () => {
      live = false;
    };
  }, []);

  return (
    <main className="splash" data-theme={dark ? 'dark' : 'light'}>
      <img
        className="splash-logo"
        src={dark ? '/wendro-logo-oscuro.svg' : '/wendro-logo.svg'}
        alt="wendro"
        width={240}
        height={64}
      />
      {version !== null && (
        <p className="splash-version" data-testid="host-version">
          v{version}
        </p>
      )}
    </main>
  );
}
