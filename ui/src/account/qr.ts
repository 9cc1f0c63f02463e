// The QR code of a set-up address, drawn here: 5 px per module and 8 px of light
// padding around it (the library's own margin counts in modules, so it is 0).
import QRCode from 'qrcode';

export const QR_MODULE_PX = 5;
export const QR_PAD_PX = 8;

export function qrDataUrl(text: string): string {
  const qr = QRCode.create(text, { errorCorrectionLevel: 'M' });
  const n = qr.modules.size;
  const side = n * QR_MODULE_PX + 2 * QR_PAD_PX;
  const canvas = document.createElement('canvas');
  canvas.width = side;
  canvas.height = side;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no canvas');
  g.fillStyle = '#ffffff';
  g.fillRect(0, 0, side, side);
  g.fillStyle = '#000000';
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      if (qr.modules.get(y, x)) g.fillRect(QR_PAD_PX + x * QR_MODULE_PX, QR_PAD_PX + y * QR_MODULE_PX, QR_MODULE_PX, QR_MODULE_PX);
    }
  }
  return canvas.toDataURL('image/png');
}
