import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { NMessageProvider } from 'naive-ui'
import type { Task } from '@/api/records'
import { fakeFetch, json, problem } from './support/fake-server'

// The signed download of the settings page: its status line follows the
// task, through a refused submission, its phases and its end.
const release = { version: '9.9.0', sequence: 3, artifact: { kind: 'portable', os: 'linux', arch: 'amd64', minOS: '', filename: 'velk-9.9.0', path: 'p', sha256: 'a', size: 1 } }
const status = { configured: true, online: true, canInstall: true, serverMaintenance: false, currentVersion: '1.0.5' }

const task = (version: number, over: Partial<Task>): Task => ({
  id: 't1', kind: 'download_update', status: 'running', phase: '', completed: 0, total: 2,
  createdAt: '', updatedAt: '', version, ...over,
})

let wrapper: ReturnType<typeof mount> | undefined

beforeEach(() => {
  vi.resetModules()
  vi.useFakeTimers()
  // The waits rely on polling alone here.
  vi.stubGlobal('EventSource', undefined)
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

async function openGeneral() {
  const { workspaceStore } = await import('@/store/workspace')
  const { availableUpdate } = await import('@/shell/updates')
  const SettingsPage = (await import('@/pages/settings/index.vue')).default
  workspaceStore.ui.identity = { username: '', role: 'admin' }
  availableUpdate.value = release
  const Root = defineComponent({ render: () => h(NMessageProvider, () => h(SettingsPage)) })
  wrapper = mount(Root, { attachTo: document.body })
  const general = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '常规')!
  general.click()
  await flushPromises()
}

const statusLine = () => document.querySelector('.updates__status')!.textContent
const downloadButton = () => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === '获取已签名的更新')!

describe('signed download', () => {
  it.each([
    [
      'staged',
      [task(3, { status: 'succeeded', phase: '更新文件已校验', result: { stageId: 'ab'.repeat(16), version: '9.9.0', filename: 'velk-9.9.0', canInstall: true } })],
      '更新文件已通过签名及 SHA-256 校验。',
    ],
    ['failed with the task message', [task(3, { status: 'failed', phase: '失败', message: '更新文件下载或 SHA-256 校验失败。' })], '更新文件下载或 SHA-256 校验失败。'],
    ['failed without a message', [task(3, { status: 'failed', phase: '失败' })], '无法下载更新文件。'],
  ])('%s', async (_, finals, last) => {
    let posts = 0
    fakeFetch((call) => {
      if (call.path === '/updates') return json(200, status)
      if (call.path === '/tasks' && call.method === 'POST') {
        // Refused twice while the server drains, then accepted.
        if (++posts <= 2) return problem(503, 'MAINTENANCE', '程序正在准备更新，请稍后重试。')
        return json(202, task(1, { status: 'queued', phase: '等待执行' }))
      }
      if (call.path === '/tasks/t1') return json(200, polls++ === 0 ? task(2, { phase: '下载并校验更新文件' }) : finals[0])
      return undefined
    })
    let polls = 0
    await openGeneral()
    downloadButton().click()
    await flushPromises()
    const seen = [statusLine()]
    await vi.advanceTimersByTimeAsync(2_500)
    seen.push(statusLine())
    await vi.advanceTimersByTimeAsync(2_500)
    seen.push(statusLine())
    await vi.advanceTimersByTimeAsync(4_500)
    seen.push(statusLine())
    await nextTick()
    expect(posts).toBe(3)
    expect(seen).toEqual(['正在准备更新文件…', '正在准备更新文件…', '下载并校验更新文件', last])
    expect(downloadButton().disabled).toBe(false)
  })
})
