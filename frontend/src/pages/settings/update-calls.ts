// The update routes of the server as the settings page calls them.
import { apiRequest } from '@/api/client'
import type { DrainStatus, StagedRelease, UpdateStatus } from '@/api/records'

export function fetchUpdateStatus(): Promise<UpdateStatus> {
  return apiRequest<UpdateStatus>('/updates')
}

/** The status after a check of the signed release manifest. */
export function checkForUpdate(): Promise<UpdateStatus> {
  return apiRequest<UpdateStatus>('/updates?check=1')
}

/** GET reads the drain, POST switches it on, DELETE off. */
export function drainRequest(method: 'GET' | 'POST' | 'DELETE'): Promise<DrainStatus> {
  return apiRequest<DrainStatus>('/updates/drain', { method })
}

/** Sends a signed manifest and its release file; the server checks and stages them. */
export function uploadOfflineRelease(manifest: File, release: File): Promise<StagedRelease> {
  // The server reads the manifest first, then the release under its own name.
  const form = new FormData()
  form.append('manifest', manifest)
  form.append('artifact', release, release.name)
  return apiRequest<StagedRelease>('/updates/offline', { method: 'POST', body: form })
}

export function installRelease(stageId: string): Promise<unknown> {
  return apiRequest(`/updates/install/${encodeURIComponent(stageId)}`, { method: 'POST' })
}
