// Shared by the assistant's tests: an image layer that "decodes" data URLs from a table of sizes
// and records what it was asked to draw, and picked files made of a few bytes.
import type { Decoded, ImageLayer } from './attachments';

export interface DrawCall {
  src: string;
  width: number;
  height: number;
  quality: number;
}

export interface FakeImageLayer extends ImageLayer {
  sizes: Map<string, { width: number; height: number }>;
  draws: DrawCall[];
  /** Data URLs that fail to decode. */
  broken: Set<string>;
}

interface FakeDecoded extends Decoded {
  src: string;
}

export function fake_image_layer(): FakeImageLayer {
  const sizes = new Map<string, { width: number; height: number }>();
  const draws: DrawCall[] = [];
  const broken = new Set<string>();
  return {
    sizes,
    draws,
    broken,
    decode: async (src) => {
      const size = sizes.get(src);
      if (!size || broken.has(src)) throw new Error('cannot decode');
      return { ...size, src } as FakeDecoded;
    },
    to_jpeg: async (image, width, height, quality) => {
      draws.push({ src: (image as FakeDecoded).src, width, height, quality });
      const jpeg = `data:image/jpeg;base64,JPEG${width}x${height}`;
      // what it drew decodes again
      sizes.set(jpeg, { width, height });
      return jpeg;
    },
  };
}

/** A picked file: its type, its size in bytes (content is the name), its data URL. */
export function picked(name: string, type: string, size = 100): File & { url: string } {
  const file = new File(['x'], name, { type }) as File & { url: string };
  Object.defineProperty(file, 'size', { value: size });
  file.url = `data:${type};base64,${btoa(name)}`;
  return file;
}
