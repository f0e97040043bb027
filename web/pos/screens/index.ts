export { PairingScreen } from './PairingScreen';
export { StaffLogin, type StaffLoginProps } from './StaffLogin';
export { HomeScreen, type HomeScreenProps } from './HomeScreen';
export { OpenShiftScreen, type OpenShiftScreenProps } from './OpenShiftScreen';
export { Keypad } from './Keypad';
export { LanguageToggle } from './LanguageToggle';
