import { APP_VERSION } from './config';
import { project_version } from '../../scripts/project_version.mjs';

describe('config', () => {
  it('carries the version of CMakeLists.txt, where it stands alone', () => {
    expect(APP_VERSION).toMatch(/^\d+\.\d+\.\d+$/);
    expect(APP_VERSION).toBe(project_version());
  });
});
