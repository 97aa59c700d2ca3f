import { ref, watch } from 'vue'
import { fetchUpdateCheck } from '@/api/endpoints'
import type { AvailableRelease } from '@/api/records'
import { readStorage, storageKeys, writeStorage } from '@/lib/storage'

export const updateCheckIntervalMs = 86_400_000

/** Whether the release manifest is checked automatically; set by the settings page. */
export const checkUpdatesAutomatically = ref(readStorage(storageKeys.checkUpdatesAutomatically) === 'true')

watch(checkUpdatesAutomatically, (on) => writeStorage(storageKeys.checkUpdatesAutomatically, on ? 'true' : 'false'))

/** The newer release of the last automatic check, or null. */
export const availableUpdate = ref<AvailableRelease | null>(null)

/** Starts the automatic update check; gives the function that stops it. */
export function startUpdateAutoCheck(): () => void {
  if (window.__VELK_BACKEND__ !== true) return () => {}
  let running = true
  const checkOnce = async () => {
    if (!checkUpdatesAutomatically.value) return
    const outcome = await fetchUpdateCheck()
    // A failed check changes nothing and says nothing; a check that ends
    // after the stop (a logout, an expired session) is dropped.
    if (running && outcome.ok) availableUpdate.value = outcome.value.available || null
  }
  void checkOnce()
  const stopWatch = watch(checkUpdatesAutomatically, () => void checkOnce())
  const timer = window.setInterval(() => void checkOnce(), updateCheckIntervalMs)
  return () => {
    running = false
    stopWatch()
    window.clearInterval(timer)
  }
}
