// The archive formats the page offers, one row each: its name as the native side takes it,
// its label, the file endings of the open dialog (every row is extracted natively), and
// whether it can be created. The native module keeps the same rows (src/archive/formats.h).
export interface ArchiveFormat {
  name: string;
  label: string;
  extensions: string[];
  create: boolean;
}

export const ARCHIVE_FORMATS: readonly ArchiveFormat[] = [
  { name: 'zip', label: 'ZIP', extensions: ['zip'], create: true },
  { name: 'rar', label: 'RAR', extensions: ['rar'], create: false },
  { name: '7z', label: '7Z', extensions: ['7z'], create: false },
  { name: 'tar', label: 'TAR', extensions: ['tar'], create: false },
  { name: 'tar.gz', label: 'TAR.GZ', extensions: ['gz', 'tgz'], create: true },
];

export const CREATABLE = ARCHIVE_FORMATS.filter((f) => f.create);
// The open dialog's one filter.
export const openFilter = () => ({ name: 'Arşiv', extensions: ARCHIVE_FORMATS.flatMap((f) => f.extensions) });
// The save dialog's proposal for a new archive of `name` (the first creatable one's filter if unknown).
export function saveProposal(name: string) {
  const f = CREATABLE.find((x) => x.name === name) ?? CREATABLE[0];
  return { defaultPath: 'arsiv.' + name, filters: [{ name: f.label, extensions: [f.extensions[0]] }] };
}
