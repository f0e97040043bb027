// Files that go with a request: which are taken, the copy the model gets, the thumbnails chat
// entries keep. Decoding, drawing and JPEG encoding go through an image layer handed in (the web
// view's in the page, a fake in the tests).
import { INLINE_IMAGE_TYPES } from '../agent';
import type { Bilingual } from '../shared/i18n';

export const MAX_ATTACHMENTS = 5;
export const MAX_ATTACHMENT_BYTES = 15 * 1024 * 1024;
export const THUMB_MAX_SIDE = 320;
export const THUMB_QUALITY = 0.75;
export const MODEL_COPY_MAX_SIDE = 1600;
export const MODEL_COPY_QUALITY = 0.85;
export const MODEL_COPY_KEEP_BYTES = 3_500_000;
export const ACCEPTED_TYPES = 'image/*,application/pdf';

/** A pending file of the next request. */
export interface PendingFile {
  /** Tells chips apart while files are read. */
  key: string;
  name: string;
  /** Still being read and saved: it counts, and a request waits for it. */
  loading: boolean;
  /** The model copy's type and base64 (once read). */
  mime: string;
  data: string;
  path: string;
  /**
   * What the chip and the file entry's thumbnail are drawn from, as a data URL; images only: the
   * model's copy when it was drawn (a 12 MP photo decodes in a fraction of the time at 1600 px),
   * else the file as picked.
   */
  preview: string | null;
}

/** The decoded picture, as the layer gives it back. */
export interface Decoded {
  width: number;
  height: number;
}

export interface ImageLayer {
  /** Decodes a data URL; rejects when the web view cannot. */
  decode: (src: string) => Promise<Decoded>;
  /** Draws the decoded picture at that size on white and encodes it as a JPEG data URL. */
  to_jpeg: (image: Decoded, width: number, height: number, quality: number) => Promise<string>;
}

export interface PickedFile {
  name: string;
  size: number;
  type: string;
}

export type FileCheck = { ok: true } | { ok: false; notice: Bilingual };

/** Refusals before a file is read: too large, or neither an image nor a PDF. */
export function check_file(file: PickedFile): FileCheck {
  if (file.size > MAX_ATTACHMENT_BYTES) {
    return {
      ok: false,
      notice: { ar: `«${file.name}» أكبر من 15 ميجا.`, en: `“${file.name}” is larger than 15 MB.` },
    };
  }
  if (!file.type.startsWith('image/') && file.type !== 'application/pdf') {
    return { ok: false, notice: { ar: 'ارفع صور أو PDF بس.', en: 'Only images and PDFs can be attached.' } };
  }
  return { ok: true };
}

export const TOO_MANY_NOTICE: Bilingual = {
  ar: 'أقصى حاجة 5 ملفات في المرة.',
  en: 'Up to 5 files at a time.',
};

export function unreadable_notice(name: string): Bilingual {
  return { ar: `مقدرناش نقرا «${name}».`, en: `Couldn't read “${name}”.` };
}

/** How many of a pick are looked at: the room left, counting files still being read. */
export function room_left(pending: number): number {
  return Math.max(0, MAX_ATTACHMENTS - pending);
}

/** The text after a data URL's first comma. */
export function base64_of(data_url: string): string {
  const comma = data_url.indexOf(',');
  return comma < 0 ? '' : data_url.slice(comma + 1);
}

/** Longest side scaled down to `max` (never up), each side rounded to the nearest pixel. */
export function scaled_size(width: number, height: number, max: number): { width: number; height: number } {
  const scale = Math.min(1, max / Math.max(width, height, 1));
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/**
 * The copy the model gets. PDFs and GIFs go as they are; a small PNG, JPEG or WebP too. Every
 * other image is drawn on white and sent as a JPEG at most 1600 px long: a large photo, and also a
 * small BMP, SVG or AVIF, which the model would otherwise never see. `drawn`: that JPEG's data URL.
 */
export async function make_model_copy(
  file: PickedFile,
  data_url: string,
  layer: ImageLayer,
): Promise<{ mime: string; data: string; drawn?: string }> {
  if (!file.type.startsWith('image/') || file.type === 'image/gif') {
    return { mime: file.type, data: base64_of(data_url) };
  }
  const image = await layer.decode(data_url);
  const fits =
    Math.max(image.width, image.height) <= MODEL_COPY_MAX_SIDE && file.size < MODEL_COPY_KEEP_BYTES;
  if (fits && INLINE_IMAGE_TYPES.includes(file.type)) return { mime: file.type, data: base64_of(data_url) };
  const size = scaled_size(image.width, image.height, MODEL_COPY_MAX_SIDE);
  const jpeg = await layer.to_jpeg(image, size.width, size.height, MODEL_COPY_QUALITY);
  return { mime: 'image/jpeg', data: base64_of(jpeg), drawn: jpeg };
}

/** A JPEG data URL at most 320 px long (smaller pictures keep their size), on white. */
export async function make_thumbnail(src: string, layer: ImageLayer, max = THUMB_MAX_SIDE): Promise<string> {
  const image = await layer.decode(src);
  const size = scaled_size(image.width, image.height, max);
  return layer.to_jpeg(image, size.width, size.height, THUMB_QUALITY);
}
