// A note as markdown, all notes as JSON: a browser download, or a file the shell's save
// dialog names.
import type { Ref } from 'vue';
import { isShell } from '../shell/core';
import { downloadBlob } from '../storage/startDownload';
import { noteMarkdown, notesExport, type Note } from './rules';

export function useNoteExport(status: (t: string) => void, notes: Ref<Note[]>) {
  async function saveText(name: string, text: string, type: string) {
    if (!isShell()) {
      downloadBlob(new Blob([text], { type }), name);
      return;
    }
    try {
      const files = await import('../pagekit/files');
      const path = await files.pickSavePath({ defaultPath: name });
      if (!path) return;
      await files.writeTextFile(path, text);
      status('İndirildi');
    } catch {
      status('İndirilemedi');
    }
  }
  function downloadNote(n: Note) {
    const md = noteMarkdown(n);
    return saveText(md.name, md.text, 'text/markdown');
  }
  function exportAll() {
    const x = notesExport(notes.value);
    return saveText(x.name, x.text, 'application/json');
  }
  return { downloadNote, exportAll };
}
