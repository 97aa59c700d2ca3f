// Local storage of the origin, guarded: where storage is unavailable the
// values simply do not persist.

export const storageKeys = {
  theme: 'velk.theme',
  serverSessionChanged: 'velk.server-session.changed',
  checkUpdatesAutomatically: 'velk.updates.check-automatically',
} as const

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key)
  } catch {
    return null
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value)
  } catch {
    // not persisted
  }
}
