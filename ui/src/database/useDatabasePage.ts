// The database page's parts wired together: saved connections, the session, its catalog, the
// row grid, the query editor, the structure dialogs and the export and import. Its panes and
// dialogs take the parts they show as props.
import { ref, watch } from 'vue';
import { useConfirm } from '../pagekit/confirm';
import { useFlash } from '../pagekit/flash';
import { useNarrow } from '../pagekit/narrow';
import { useAuthStore } from '../session/auth';
import { usePrompt } from './dialogs';
import { useCatalog } from './useCatalog';
import { useDbSession } from './useDbSession';
import { useQueryEditor } from './useQueryEditor';
import { useRowGrid, type Tab } from './useRowGrid';
import { useSavedConnections } from './useSavedConnections';
import { useStructure } from './useStructure';
import { useTransfer } from './useTransfer';

export function useDatabasePage() {
  const auth = useAuthStore();
  const narrow = useNarrow();
  const flash = useFlash(2800);
  const listMode = ref(true);
  const tab = ref<Tab>('data');
  const view = { listMode, tab };
  const { confirm, ask } = useConfirm();
  const { prompt, askText } = usePrompt();

  const session = useDbSession(flash, {
    opened: () => catalog.readAll(),
    closed: () => {
      listMode.value = true;
      catalog.tables.value = [];
      grid.clear();
      query.forgetAnswer();
    },
  });
  const catalog = useCatalog(session, flash);
  const grid = useRowGrid(session, flash, ask, view);
  const query = useQueryEditor(session, flash);
  const saved = useSavedConnections(flash, ask);
  const structure = useStructure({ session, flash, ask, askText, catalog, grid });
  const transfer = useTransfer({ session, flash, view, catalog, grid, query });

  // A connect error stays until the user changes what it is about.
  watch(saved.form, () => (session.connectError.value = null), { deep: true });

  return { auth, narrow, flash, view, confirm, prompt, session, catalog, grid, query, saved, structure, transfer };
}
