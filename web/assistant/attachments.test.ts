import { describe, expect, it } from 'vitest';
import {
  base64_of,
  check_file,
  make_model_copy,
  make_thumbnail,
  MAX_ATTACHMENT_BYTES,
  room_left,
  scaled_size,
} from './attachments';
import { fake_image_layer, picked } from './test_images';

describe('which files are taken', () => {
  it.each([
    ['photo.jpg', 'image/jpeg', MAX_ATTACHMENT_BYTES, true],
    ['big.jpg', 'image/jpeg', MAX_ATTACHMENT_BYTES + 1, false],
    ['doc.pdf', 'application/pdf', 10, true],
    ['logo.svg', 'image/svg+xml', 10, true],
    ['notes.txt', 'text/plain', 10, false],
    ['blank', '', 10, false],
  ])('%s (%s, %i bytes): %s', (name, type, size, ok) => {
    expect(check_file({ name, type, size }).ok).toBe(ok);
  });

  it('the refusal texts', () => {
    expect(check_file({ name: 'big.jpg', type: 'image/jpeg', size: MAX_ATTACHMENT_BYTES + 1 })).toEqual({
      ok: false,
      notice: { ar: '«big.jpg» أكبر من 15 ميجا.', en: '“big.jpg” is larger than 15 MB.' },
    });
    expect(check_file({ name: 'a.txt', type: 'text/plain', size: 1 })).toEqual({
      ok: false,
      notice: { ar: 'ارفع صور أو PDF بس.', en: 'Only images and PDFs can be attached.' },
    });
  });

  it.each([
    [0, 5],
    [3, 2],
    [5, 0],
    [7, 0],
  ])('%i pending: room for %i', (pending, room) => expect(room_left(pending)).toBe(room));
});

describe('the copy the model gets', () => {
  // type, size in bytes, decoded size → what goes and what was drawn
  it.each([
    ['a 1200×800 PNG of 2 MB goes unchanged', 'image/png', 2_000_000, [1200, 800], 'image/png', null],
    [
      'the same as a 4 MB PNG goes as a JPEG of its size',
      'image/png',
      4_000_000,
      [1200, 800],
      'image/jpeg',
      [1200, 800],
    ],
    ['a 4000×3000 JPEG goes as 1600×1200', 'image/jpeg', 5_000_000, [4000, 3000], 'image/jpeg', [1600, 1200]],
    ['a 1600 px WebP under 3.5 MB goes unchanged', 'image/webp', 3_499_999, [1600, 900], 'image/webp', null],
    ['exactly 3500000 bytes is re-encoded', 'image/jpeg', 3_500_000, [800, 600], 'image/jpeg', [800, 600]],
    ['a small BMP is re-encoded, not left out', 'image/bmp', 20_000, [100, 50], 'image/jpeg', [100, 50]],
    ['a small SVG is re-encoded', 'image/svg+xml', 2_000, [300, 300], 'image/jpeg', [300, 300]],
    ['a small AVIF is re-encoded', 'image/avif', 9_000, [640, 480], 'image/jpeg', [640, 480]],
    [
      'a tall large BMP scales by its longer side',
      'image/bmp',
      9_000_000,
      [1000, 3333],
      'image/jpeg',
      [480, 1600],
    ],
  ] as const)('%s', async (_, type, size, [w, h], mime, drawn) => {
    const layer = fake_image_layer();
    const file = picked('f', type, size);
    layer.sizes.set(file.url, { width: w, height: h });
    const copy = await make_model_copy(file, file.url, layer);
    expect(copy.mime).toBe(mime);
    if (drawn === null) {
      expect(copy.data).toBe(base64_of(file.url));
      expect(layer.draws).toEqual([]);
    } else {
      expect(layer.draws).toEqual([{ src: file.url, width: drawn[0], height: drawn[1], quality: 0.85 }]);
      expect(copy.data).toBe(`JPEG${drawn[0]}x${drawn[1]}`);
    }
  });

  it.each([
    ['a GIF', 'image/gif', 14_000_000],
    ['a PDF', 'application/pdf', 14_000_000],
  ])('%s goes unchanged whatever its size, without decoding', async (_, type, size) => {
    const layer = fake_image_layer();
    const file = picked('f', type, size);
    expect(await make_model_copy(file, file.url, layer)).toEqual({ mime: type, data: base64_of(file.url) });
    expect(layer.draws).toEqual([]);
  });

  it('an image the web view cannot decode fails', async () => {
    const layer = fake_image_layer();
    const file = picked('bad.png', 'image/png');
    await expect(make_model_copy(file, file.url, layer)).rejects.toThrow();
  });
});

describe('thumbnails', () => {
  it.each([
    [
      [4000, 3000],
      [320, 240],
    ],
    [
      [300, 1200],
      [80, 320],
    ],
    [
      [200, 100],
      [200, 100],
    ],
    [
      [321, 321],
      [320, 320],
    ],
  ] as const)('%j → %j at quality 0.75', async ([w, h], [tw, th]) => {
    const layer = fake_image_layer();
    layer.sizes.set('data:x', { width: w, height: h });
    expect(await make_thumbnail('data:x', layer)).toBe(`data:image/jpeg;base64,JPEG${tw}x${th}`);
    expect(layer.draws[0].quality).toBe(0.75);
  });

  it('sides round to the nearest pixel and never reach 0', () => {
    expect(scaled_size(1601, 3, 1600)).toEqual({ width: 1600, height: 3 });
    expect(scaled_size(5000, 1, 320)).toEqual({ width: 320, height: 1 });
  });
});
