import { gray_pixels } from './logo_gray';

describe('gray_pixels: grayscale(1) contrast(1.3), transparency kept', () => {
  it.each([
    ['white stays white', [255, 255, 255, 255], [255, 255, 255, 255]],
    ['black stays black', [0, 0, 0, 255], [0, 0, 0, 255]],
    ['mid grey stays', [128, 128, 128, 255], [128, 128, 128, 255]],
    ['pure red: its luma 54, contrasted to 32', [255, 0, 0, 255], [32, 32, 32, 255]],
    ['pure green: luma 182, contrasted to 199', [0, 255, 0, 255], [199, 199, 199, 255]],
    ['light grey past the top clamps to white', [240, 240, 240, 255], [255, 255, 255, 255]],
    ['transparent keeps its alpha of 0', [0, 0, 0, 0], [0, 0, 0, 0]],
    ['half transparent blue', [0, 0, 255, 128], [0, 0, 0, 128]],
  ])('%s', (_, px, want) => {
    const data = new Uint8ClampedArray(px);
    gray_pixels(data);
    expect([...data]).toEqual(want);
  });

  it('every pixel of a row', () => {
    const data = new Uint8ClampedArray([255, 0, 0, 255, 255, 255, 255, 0]);
    gray_pixels(data);
    expect([...data]).toEqual([32, 32, 32, 255, 255, 255, 255, 0]);
  });
});
