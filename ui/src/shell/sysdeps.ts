// Missing system media components (a notice for desktops that need them). On
// builds where the check reports nothing missing the notice never shows.
import { reactive } from 'vue';
import { errorText, invoke, isShell } from './core';
import type { SysdepsReport as SysDeps } from './commands';
// The native answers' records, generated from the command table.
export type { SysDeps };


const shared = reactive({
  state: { ok: true, missing: [], distro: '', install_cmd: null, can_install: false } as SysDeps,
  checked: false,
  installing: false,
  installed: false,
  error: '',
  dismissed: false,
});

async function check(): Promise<SysDeps> {
  if (isShell()) {
    try {
      shared.state = await invoke('sysdeps_check');
    } catch {
      // the last report stays
    }
  }
  shared.checked = true;
  return shared.state;
}

async function install(): Promise<boolean> {
  if (shared.installing) return false;
  shared.installing = true;
  shared.error = '';
  try {
    await invoke('sysdeps_install');
    const s = await check();
    shared.installed = s.ok;
    if (!s.ok) shared.error = 'Kurulum bitti ama eklentiler hâlâ bulunamadı: ' + s.missing.join(', ');
    return s.ok;
  } catch (e) {
    shared.error = errorText(e, 'Kurulum başarısız') || 'Kurulum başarısız';
    return false;
  } finally {
    shared.installing = false;
  }
}

export function useSysDeps() {
  return {
    shared,
    check,
    install,
    restart: () => invoke('app_restart'),
    dismiss: () => {
      shared.dismissed = true;
    },
  };
}
