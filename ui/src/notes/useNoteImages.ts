// Pictures of notes as object addresses, fetched once each ('' while on the way).
import { ref } from 'vue';
import { notesApi } from './api';
import type { NoteImage } from './rules';

export function useNoteImages() {
  const images = ref<Record<string, string>>({});
  function fetchImages(list: NoteImage[]) {
    for (const im of list) {
      const k = String(im.id);
      if (k in images.value) continue;
      images.value = { ...images.value, [k]: '' };
      void notesApi.imageBlob(im.id).then((r) => {
        if (r.ok && r.blob) images.value = { ...images.value, [k]: URL.createObjectURL(r.blob) };
      });
    }
  }
  function revokeAll() {
    for (const u of Object.values(images.value)) if (u) URL.revokeObjectURL(u);
  }
  return { images, fetchImages, revokeAll };
}
