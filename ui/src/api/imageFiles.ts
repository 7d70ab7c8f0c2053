// Image files inside an ordinary browser: the preview back end's image check, data addresses and
// the file picker.

export interface InspectedImage {
  ext: 'png' | 'jpg' | 'webp';
  width: number;
  height: number;
}

export const IMAGE_ACCEPT = 'image/png,image/jpeg,image/webp';
const MAX_IMAGE_BYTES = 26_214_400;

function be16(b: Uint8Array, i: number): number {
  return (b[i] << 8) | b[i + 1];
}
function be32(b: Uint8Array, i: number): number {
  return ((b[i] << 24) | (b[i + 1] << 16) | (b[i + 2] << 8) | b[i + 3]) >>> 0;
}
function le16(b: Uint8Array, i: number): number {
  return b[i] | (b[i + 1] << 8);
}
function le24(b: Uint8Array, i: number): number {
  return b[i] | (b[i + 1] << 8) | (b[i + 2] << 16);
}
function ascii(b: Uint8Array, i: number, n: number): string {
  let s = '';
  for (let k = 0; k < n && i + k < b.length; k += 1) s += String.fromCharCode(b[i + k]);
  return s;
}

function pngSize(b: Uint8Array): [number, number] | null {
  if (b.length < 24 || ascii(b, 12, 4) !== 'IHDR') return null;
  return [be32(b, 16), be32(b, 20)];
}

function jpegSize(b: Uint8Array): [number, number] | null {
  let i = 2;
  while (i + 3 < b.length) {
    if (b[i] !== 0xff) return null;
    const marker = b[i + 1];
    if (marker === 0xff) {
      i += 1;
      continue;
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null;
    const length = be16(b, i + 2);
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) {
      if (i + 9 > b.length) return null;
      return [be16(b, i + 7), be16(b, i + 5)];
    }
    if (length < 2) return null;
    i += 2 + length;
  }
  return null;
}

function webpSize(b: Uint8Array): [number, number] | null {
  const chunk = ascii(b, 12, 4);
  if (chunk === 'VP8 ' && b.length >= 30) return [le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff];
  if (chunk === 'VP8L' && b.length >= 25 && b[20] === 0x2f) {
    const [b0, b1, b2, b3] = [b[21], b[22], b[23], b[24]];
    return [1 + (((b1 & 0x3f) << 8) | b0), 1 + (((b3 & 0x0f) << 10) | (b2 << 2) | ((b1 & 0xc0) >> 6))];
  }
  if (chunk === 'VP8X' && b.length >= 30) return [1 + le24(b, 24), 1 + le24(b, 27)];
  return null;
}

/** The same checks, in the same order and with the same texts, as the back end's image check. */
export function inspectImageBytes(bytes: Uint8Array): InspectedImage | string {
  if (bytes.length < 16) return '图片文件为空或已损坏';
  if (bytes.length > MAX_IMAGE_BYTES) return '单张图片体积不能超过 25MB';
  let ext: InspectedImage['ext'];
  let size: [number, number] | null;
  if (be32(bytes, 0) === 0x89504e47 && be32(bytes, 4) === 0x0d0a1a0a) {
    ext = 'png';
    size = pngSize(bytes);
  } else if (bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) {
    ext = 'jpg';
    size = jpegSize(bytes);
  } else if (ascii(bytes, 0, 4) === 'RIFF' && ascii(bytes, 8, 4) === 'WEBP') {
    ext = 'webp';
    size = webpSize(bytes);
  } else if (['GIF8', 'II*\0', 'MM\0*'].includes(ascii(bytes, 0, 4)) || ascii(bytes, 0, 2) === 'BM') {
    return '不支持的图片编码格式（仅支持 PNG / JPG / WebP）';
  } else {
    return '不支持的图片格式（仅支持 PNG / JPG / WebP）';
  }
  if (!size) return '图片内容解码校验失败：无法读取图片尺寸';
  const [width, height] = size;
  if (width < 16 || height < 16) return '图片分辨率过小（需至少 16x16 像素）';
  return { ext, width, height };
}

const RATIOS: Array<[string, number]> = [
  ['3:4', 3 / 4],
  ['9:16', 9 / 16],
  ['4:3', 4 / 3],
  ['16:9', 16 / 9],
];

/** The aspect ratio among 3:4, 9:16, 4:3 and 16:9 nearest to the pixel size. */
export function nearestAspectRatio(width: number, height: number): string {
  const actual = width / height;
  let best = RATIOS[0];
  for (const entry of RATIOS) if (Math.abs(entry[1] - actual) < Math.abs(best[1] - actual)) best = entry;
  return best[0];
}

/** The bytes of a file (through a FileReader where Blob.arrayBuffer is missing). */
export function readAsArrayBuffer(blob: Blob): Promise<ArrayBuffer> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer();
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result as ArrayBuffer);
    reader.onerror = () => reject(readFailed());
    reader.readAsArrayBuffer(blob);
  });
}

/** A file read as a data address; a failure is "读取图片失败". */
export function readFileAsDataUrl(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === 'string' ? resolve(reader.result) : reject(readFailed());
    reader.onerror = () => reject(readFailed());
    try {
      reader.readAsDataURL(blob);
    } catch {
      reject(readFailed());
    }
  });
}

function readFailed(): Error & { code: string } {
  return Object.assign(new Error('读取图片失败'), { code: 'READ_FAILED' });
}

/** Opens the browser's file chooser for PNG, JPEG and WebP images; no choice answers an empty list. */
export function pickImageFilesInBrowser(multiple: boolean): Promise<File[]> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = IMAGE_ACCEPT;
    input.multiple = multiple;
    let settled = false;
    const finish = (files: File[]) => {
      if (settled) return;
      settled = true;
      resolve(files);
    };
    input.addEventListener('change', () => finish(Array.from(input.files ?? [])));
    input.addEventListener('cancel', () => finish([]));
    input.click();
  });
}

/** One picked image file, or null when none was chosen. */
export async function pickImageFileInBrowser(): Promise<File | null> {
  const [file] = await pickImageFilesInBrowser(false);
  return file ?? null;
}
