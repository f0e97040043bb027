// WebKitGTK prints an element that has a CSS filter as a solid black box, so the receipt's logo
// cannot be greyed by the style sheet when the program prints. The program prints a copy that is
// already grey and contrasted the way the style sheet's `grayscale(1) contrast(1.3)` would draw it.

/** The largest side of the printed copy: well above a receipt printer's 576-640 dots. */
export const GRAY_LOGO_MAX_SIDE = 1024;

const CONTRAST = 1.3;

/** Greys RGBA pixels in place as `grayscale(1) contrast(1.3)` does; transparency is kept. */
export function gray_pixels(data: Uint8ClampedArray): void {
  for (let i = 0; i + 3 < data.length; i += 4) {
    const luma = 0.2126 * data[i] + 0.7152 * data[i + 1] + 0.0722 * data[i + 2];
    const v = (luma - 127.5) * CONTRAST + 127.5; // the clamped array rounds and clamps
    data[i] = v;
    data[i + 1] = v;
    data[i + 2] = v;
  }
}

function load_image(src: string): Promise<HTMLImageElement> {
  return new Promise((resolve, reject) => {
    const img = new Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error('logo does not decode'));
    img.src = src;
  });
}

/** A grey PNG copy of the logo at `src` as a data URL, or null when it cannot be made. */
export async function make_gray_logo(src: string): Promise<string | null> {
  try {
    const img = await load_image(src);
    const w0 = img.naturalWidth;
    const h0 = img.naturalHeight;
    if (!(w0 > 0 && h0 > 0)) return null;
    const scale = Math.min(1, GRAY_LOGO_MAX_SIDE / Math.max(w0, h0));
    const w = Math.max(1, Math.round(w0 * scale));
    const h = Math.max(1, Math.round(h0 * scale));
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    ctx.drawImage(img, 0, 0, w, h);
    const pixels = ctx.getImageData(0, 0, w, h);
    gray_pixels(pixels.data);
    ctx.putImageData(pixels, 0, 0);
    return canvas.toDataURL('image/png');
  } catch {
    return null; // a logo that cannot be copied prints as it is, without the filter
  }
}
