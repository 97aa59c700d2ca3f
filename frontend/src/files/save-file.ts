import { reactive } from 'vue'
import { ClientError } from '@/api/client'
import { fetchArtifact } from '@/api/endpoints'

// The directory picker of the File System Access interface, which the DOM
// types of TypeScript do not describe yet.
interface WritableFile {
  write(data: Blob): Promise<void>
  close(): Promise<void>
  abort(): Promise<void>
}
interface FileHandle {
  createWritable(): Promise<WritableFile>
}
export interface DirectoryHandle {
  readonly name: string
  getFileHandle(name: string, options?: { create?: boolean }): Promise<FileHandle>
}
type DirectoryPicker = (options: { mode: 'readwrite' }) => Promise<DirectoryHandle>

const picker = (): DirectoryPicker | undefined =>
  (window as unknown as { showDirectoryPicker?: DirectoryPicker }).showDirectoryPicker

export const downloadReleaseMs = 1_500

/** True when the browser offers a directory picker. */
export const saveDirectorySupported = typeof window !== 'undefined' && typeof picker() === 'function'

/** The directory chosen for this page load; never stored. */
export const saveDirectory = reactive({ directoryName: '' })

let directory: DirectoryHandle | null = null
let queue: Promise<unknown> = Promise.resolve()

/** For the tests: a directory as the picker would give it. */
export function setSaveDirectory(handle: DirectoryHandle | null): void {
  directory = handle
  saveDirectory.directoryName = handle?.name ?? ''
}

export async function chooseSaveDirectory(): Promise<void> {
  const pick = picker()
  if (!pick) throw new ClientError('此浏览器使用其默认下载位置。')
  setSaveDirectory(await pick({ mode: 'readwrite' }))
}

export function clearSaveDirectory(): void {
  setSaveDirectory(null)
}

function browserDownload(name: string, blob: Blob): string {
  const address = URL.createObjectURL(blob)
  const link = document.createElement('a')
  link.href = address
  link.download = name
  link.rel = 'noopener'
  link.style.display = 'none'
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(address), downloadReleaseMs)
  return name
}

/** "report.json" gives ["report", ".json"]; a name whose only dot leads it has no extension. */
export function splitFileName(name: string): [string, string] {
  const dot = name.lastIndexOf('.')
  return dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
}

/** The name itself, then "stem (1).ext" to "stem (99).ext". */
export function fileNameCandidates(name: string): string[] {
  const [stem, extension] = splitFileName(name)
  const names = [name]
  for (let n = 1; n <= 99; n++) names.push(`${stem} (${n})${extension}`)
  return names
}

async function exists(handle: DirectoryHandle, name: string): Promise<boolean> {
  try {
    await handle.getFileHandle(name)
    return true
  } catch (error) {
    if (error instanceof DOMException && (error.name === 'NotFoundError' || error.name === 'TypeMismatchError')) {
      return error.name === 'TypeMismatchError'
    }
    throw error
  }
}

async function saveInto(handle: DirectoryHandle, name: string, blob: Blob): Promise<string | null> {
  for (const candidate of fileNameCandidates(name)) {
    if (await exists(handle, candidate)) continue
    const file = await handle.getFileHandle(candidate, { create: true })
    const writable = await file.createWritable()
    try {
      await writable.write(blob)
      await writable.close()
    } catch (error) {
      await writable.abort().catch(() => {})
      throw error
    }
    return candidate
  }
  return null
}

/** Saves a file into the chosen directory, else downloads it; gives the name used. */
export function saveFile(name: string, blob: Blob): Promise<string> {
  const handle = directory
  if (!handle) return Promise.resolve(browserDownload(name, blob))
  // One save at a time, so that two saves never pick the same free name.
  const saved = queue.then(async () => {
    try {
      return (await saveInto(handle, name, blob)) ?? browserDownload(name, blob)
    } catch {
      return browserDownload(name, blob)
    }
  })
  queue = saved
  return saved
}

// Characters no file system accepts: < > : / \ | ? * , the double quote and
// the control characters.
// eslint-disable-next-line no-control-regex
const unsafeCharacters = /[<>:/\\|?*,"\u0000-\u001f]/g

/** A name every file system accepts, ending in the extension. */
export function safeFileName(name: string, extension: string): string {
  const cleaned = name.replace(unsafeCharacters, '-').trim().replace(/[. ]+$/, '')
  if (cleaned !== '' && cleaned.endsWith(extension)) return cleaned
  return (cleaned === '' ? 'Velk' : cleaned) + extension
}

/** Saves a value as indented JSON under a safe name. */
export function saveJsonFile(name: string, value: unknown): Promise<string> {
  const blob = new Blob([JSON.stringify(value, null, 2)], { type: 'application/json' })
  return saveFile(safeFileName(name, '.json'), blob)
}

/** Downloads an artifact of the server and saves it; a 401 here is no session expiry. */
export async function downloadArtifact(artifactId: string, name: string): Promise<string> {
  const answer = await fetchArtifact(artifactId)
  if (!answer.ok) throw answer.error
  return saveFile(name, answer.value)
}
