import { computed, ref, watchEffect, type Ref } from 'vue'
import { readStorage, storageKeys, writeStorage } from '@/lib/storage'

export type ThemePreference = 'light' | 'dark' | 'system'
export type ThemeMode = 'light' | 'dark'

export function parseThemePreference(value: string | null): ThemePreference {
  return value === 'light' || value === 'dark' ? value : 'system'
}

export function resolveTheme(preference: ThemePreference, systemDark: boolean): ThemeMode {
  return preference === 'dark' || (preference === 'system' && systemDark) ? 'dark' : 'light'
}

/** The theme preference of the settings page. */
export const themePreference: Ref<ThemePreference> = ref(parseThemePreference(readStorage(storageKeys.theme)))

const systemDark = ref(false)

function followSystemScheme(): void {
  const query = window.matchMedia?.('(prefers-color-scheme: dark)')
  if (!query) return
  systemDark.value = query.matches
  query.addEventListener?.('change', (event) => {
    systemDark.value = event.matches
  })
}

/** The mode in force: the preference, with "system" following the operating system live. */
export const themeMode = computed<ThemeMode>(() => resolveTheme(themePreference.value, systemDark.value))

let started = false

/** Applies the mode to the root element and keeps the preference stored; once per page. */
export function startTheme(): void {
  if (started) return
  started = true
  followSystemScheme()
  watchEffect(() => {
    const root = document.documentElement
    root.dataset.theme = themeMode.value
    root.style.colorScheme = themeMode.value
    writeStorage(storageKeys.theme, themePreference.value)
  })
}
