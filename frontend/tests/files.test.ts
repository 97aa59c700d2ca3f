import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  clearSaveDirectory,
  downloadArtifact,
  fileNameCandidates,
  safeFileName,
  saveFile,
  saveJsonFile,
  setSaveDirectory,
  type DirectoryHandle,
} from '@/files/save-file'
import { fakeFetch, problem } from './support/fake-server'

describe('safeFileName', () => {
  it.each([
    ['a/b:c', '.json', 'a-b-c.json'],
    ['  . .. ', '.json', 'Velk.json'],
    ['x.json', '.json', 'x.json'],
    ['报告<1>|"?*,', '.sql', '报告-1------.sql'],
    ['tab\there\u0000', '.txt', 'tab-here-.txt'],
    ['  name. . ', '.zip', 'name.zip'],
    ['', '', 'Velk'],
  ])('%j with %s gives %j', (name, extension, safe) => {
    expect(safeFileName(name, extension)).toBe(safe)
  })
})

describe('file-name numbering', () => {
  it('numbers before the last dot, and not at a leading one', () => {
    expect(fileNameCandidates('report.json').slice(0, 3)).toEqual(['report.json', 'report (1).json', 'report (2).json'])
    expect(fileNameCandidates('a.b.sql')[1]).toBe('a.b (1).sql')
    expect(fileNameCandidates('.env')[1]).toBe('.env (1)')
    expect(fileNameCandidates('plain').at(-1)).toBe('plain (99)')
    expect(fileNameCandidates('x.txt')).toHaveLength(100)
  })
})

/** A directory that keeps file names and contents in memory. */
function fakeDirectory(names: string[] = [], failWrites = false) {
  const files = new Map<string, string>(names.map((name) => [name, 'old']))
  const handle: DirectoryHandle = {
    name: 'exports',
    async getFileHandle(name, options) {
      if (!files.has(name) && !options?.create) throw new DOMException('missing', 'NotFoundError')
      return {
        async createWritable() {
          let content = ''
          return {
            async write(blob: Blob) {
              if (failWrites) throw new DOMException('disk full', 'QuotaExceededError')
              content = await blob.text()
            },
            async close() {
              files.set(name, content)
            },
            async abort() {},
          }
        },
      }
    },
  }
  return { handle, files }
}

describe('saveFile', () => {
  let clicked: string[]
  beforeEach(() => {
    clicked = []
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this.download)
    })
    vi.stubGlobal('URL', Object.assign(URL, { createObjectURL: () => 'blob:x', revokeObjectURL: vi.fn() }))
  })
  afterEach(() => {
    clearSaveDirectory()
    vi.restoreAllMocks()
    vi.unstubAllGlobals()
  })

  it('numbers the copies in a chosen directory, one save after another', async () => {
    const { handle, files } = fakeDirectory(['report.json'])
    setSaveDirectory(handle)
    const names = await Promise.all([
      saveFile('report.json', new Blob(['1'])),
      saveFile('report.json', new Blob(['2'])),
      saveFile('.env', new Blob(['e'])),
      saveFile('.env', new Blob(['f'])),
    ])
    expect(names).toEqual(['report (1).json', 'report (2).json', '.env', '.env (1)'])
    expect(files.get('report (2).json')).toBe('2')
    expect(clicked).toEqual([])
  })

  it('falls back to a browser download when the directory fails or is full', async () => {
    setSaveDirectory(fakeDirectory([], true).handle)
    await expect(saveFile('a.sql', new Blob(['x']))).resolves.toBe('a.sql')
    const full = fakeDirectory(fileNameCandidates('b.sql'))
    setSaveDirectory(full.handle)
    await expect(saveFile('b.sql', new Blob(['x']))).resolves.toBe('b.sql')
    expect(clicked).toEqual(['a.sql', 'b.sql'])
  })

  it('downloads without a chosen directory and releases the address later', async () => {
    vi.useFakeTimers()
    try {
      await expect(saveJsonFile('计划: 1', { a: [1] })).resolves.toBe('计划- 1.json')
      expect(clicked).toEqual(['计划- 1.json'])
      expect(URL.revokeObjectURL).not.toHaveBeenCalled()
      vi.advanceTimersByTime(1_500)
      expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:x')
    } finally {
      vi.useRealTimers()
    }
  })

  it('writes indented JSON', async () => {
    const { handle, files } = fakeDirectory()
    setSaveDirectory(handle)
    await saveJsonFile('v', { a: [1] })
    expect(files.get('v.json')).toBe('{\n  "a": [\n    1\n  ]\n}')
  })

  it('downloads an artifact directly, with the server message on failure and no session event', async () => {
    const expired = vi.fn()
    window.addEventListener('velk-session-expired', expired)
    let answer: Response = problem(401, 'LOGIN_REQUIRED', '请先登录。')
    const { calls } = fakeFetch(() => answer)
    await expect(downloadArtifact('f'.repeat(32), 'x.zip')).rejects.toThrow('请先登录。')
    answer = new Response('', { status: 500 })
    await expect(downloadArtifact('f'.repeat(32), 'x.zip')).rejects.toThrow('文件下载失败（500）')
    answer = new Response(new Blob(['zip']), { status: 200 })
    await expect(downloadArtifact('f'.repeat(32), 'x.zip')).resolves.toBe('x.zip')
    expect(calls[0]!.path).toBe('/artifacts/' + 'f'.repeat(32))
    expect(calls[0]!.init).toMatchObject({ credentials: 'same-origin', cache: 'no-store' })
    expect(expired).not.toHaveBeenCalled()
    window.removeEventListener('velk-session-expired', expired)
  })
})
