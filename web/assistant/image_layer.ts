// The web view's image layer: its decoder and a canvas. JPEG has no transparency and a canvas
// would put transparent pixels on black, so every picture is drawn on white first.
import type { Decoded, ImageLayer } from './attachments';

interface PageDecoded extends Decoded {
  element: HTMLImageElement;
}

function decode(src: string): Promise<Decoded> {
  return new Promise((resolve, reject) => {
    const element = new Image();
    element.onload = () => {
      const width = element.naturalWidth;
      const height = element.naturalHeight;
      if (width > 0 && height > 0) resolve({ width, height, element } as PageDecoded);
      else reject(new Error('empty image'));
    };
    element.onerror = () => reject(new Error('cannot decode'));
    element.src = src;
  });
}

async function to_jpeg(image: Decoded, width: number, height: number, quality: number): Promise<string> {
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no canvas');
  g.fillStyle = '#fff';
  g.fillRect(0, 0, width, height);
  g.imageSmoothingQuality = 'high';
  g.drawImage((image as PageDecoded).element, 0, 0, width, height);
  return canvas.toDataURL('image/jpeg', quality);
}

export const page_image_layer: ImageLayer = { decode, to_jpeg };

/** A picked file as a data URL. */
export function read_data_url(file: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () =>
      typeof reader.result === 'string' ? resolve(reader.result) : reject(new Error('no data'));
    reader.onerror = () => reject(reader.error ?? new Error('cannot read'));
    reader.readAsDataURL(file);
  });
}
