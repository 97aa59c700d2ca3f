import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import type { Connection, DbDatabase } from '@/api/records'
import VersionDraftPane from '@/pages/versions/VersionDraftPane.vue'
import type { Draft } from '@/pages/versions/drafts'
import { workspaceStore } from '@/store/workspace'
import { fakeFetch, json, settle } from '../support/fake-server'

const connection: Connection = {
  id: 'c1',
  name: 'ocean',
  engine: 'OceanBase',
  host: 'h',
  port: 2881,
  username: 'u',
  databases: ['app'],
  version: '',
  mode: '',
}

const catalog = (): DbDatabase[] => [
  {
    name: 'app',
    schemas: [
      {
        name: 'app',
        tables: [
          { name: 'orders', comment: '订单', kind: 'table', columns: [{ name: 'id', type: 'bigint', nullable: false, primaryKey: true }], indexes: [], rows: null },
          { name: 'notes', comment: '', kind: 'table', columns: [], indexes: [], rows: null },
          { name: 'order_view', comment: '', kind: 'view', columns: [], indexes: [], rows: null },
        ],
      },
    ],
  },
]

const draft: Draft = {
  id: 'draft-1',
  label: '离线数据包 · app',
  kind: 'data',
  dirty: false,
  saving: false,
  origin: { connectionId: 'c1', database: 'app', schema: 'app', kind: 'database', name: 'app' },
}

let wrapper: ReturnType<typeof mount> | undefined
beforeEach(() => {
  workspaceStore.state.connections = [connection]
  workspaceStore.state.catalogs = {}
})
afterEach(() => {
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

const text = () => wrapper!.element.textContent ?? ''
const generate = () => [...wrapper!.element.querySelectorAll('button')].find((b) => b.textContent?.includes('生成并下载')) as HTMLButtonElement

async function type(id: string, value: string) {
  const input = wrapper!.element.querySelector(`[id="${id}"]`) as HTMLInputElement
  input.value = value
  input.dispatchEvent(new Event('input'))
  await settle(10)
}

describe('VersionDraftPane', () => {
  it('starts a data draft of a database empty and exports what was picked', async () => {
    const server = fakeFetch((call) => {
      if (call.path === '/connections/c1/catalog?database=app&schema=app') return json(200, catalog())
      if (call.path === '/tasks' && call.method === 'POST') {
        return json(202, {
          id: 't', kind: 'export_package', status: 'succeeded', phase: '已生成版本包', completed: 1, total: 1,
          createdAt: '', updatedAt: '', version: 3,
          result: { artifactId: 'art', name: 'release.velk', tableCount: 1, rowCount: 3 },
        })
      }
      if (call.path === '/artifacts/art') return new Response(new Blob(['PK']), { status: 200 })
      return undefined
    })
    wrapper = mount(VersionDraftPane, { props: { draft }, attachTo: document.body })
    await settle(20)

    // OceanBase leaves its schema out of the source; a data draft offers tables only, none picked.
    expect(wrapper.find('.draft__value').text()).toBe('ocean / app')
    expect(text()).toContain('已选 0 张表')
    expect(wrapper.findAll('tbody tr').map((row) => row.findAll('td').slice(1).map((cell) => cell.text()))).toEqual([
      ['orders', 'id', '订单'],
      ['notes', '—', '—'],
    ])
    expect(generate().disabled).toBe(true)
    expect(wrapper.emitted('dirty')).toBeUndefined()

    ;(wrapper.element.querySelector('[aria-label="导出 orders 数据"]') as HTMLElement).click()
    await settle(10)
    expect(text()).toContain('已选 1 张表')
    expect(wrapper.emitted('dirty')?.at(-1)).toEqual([true])

    await type('draft-1-name', 'v1.')
    generate().click()
    await settle(10)
    expect(text()).toContain('版本名称包含文件名不支持的字符。')
    expect(server.calls.some((call) => call.path === '/tasks')).toBe(false)

    await type('draft-1-name', ' release ')
    generate().click()
    await settle(40)
    const posted = server.calls.find((call) => call.path === '/tasks')!.body as Record<string, unknown>
    expect(posted).toEqual({
      kind: 'export_package',
      syncKind: 'data',
      name: 'release',
      source: { connectionId: 'c1', database: 'app', schema: 'app' },
      tables: ['orders'],
      requestId: expect.stringMatching(/^[0-9a-f]{32}$/),
    })
    expect(text()).toContain('已生成 release.velk · 1 项 · 3 行')
    // Exported: clean again, and saving was reported while it ran.
    expect(wrapper.emitted('dirty')?.at(-1)).toEqual([false])
    expect(wrapper.emitted('saving')).toEqual([[true], [false]])
  })

  it('keeps the objects from being ticked while the draft still loads', async () => {
    workspaceStore.state.catalogs = { c1: catalog() }
    let answer: (response: Response) => void = () => {}
    fakeFetch((call) => (call.path.startsWith('/connections/c1/catalog') ? new Promise<Response>((resolve) => (answer = resolve)) : undefined))
    wrapper = mount(VersionDraftPane, { props: { draft }, attachTo: document.body })
    await settle(10)
    const box = () => wrapper!.element.querySelector('[aria-label="导出 orders 数据"]') as HTMLElement
    const objects = () => wrapper!.element.querySelector('section[aria-label="对象范围"]')!
    // The cached rows show, but a tick now would be reset when the load ends.
    expect(box()).not.toBeNull()
    expect(objects().getAttribute('aria-busy')).toBe('true')
    expect(objects().querySelector('[role="status"]')?.textContent).toContain('正在读取导出对象…')
    expect(box().getAttribute('aria-disabled')).toBe('true')
    box().click()
    ;(wrapper.element.querySelector('[aria-label="选择可见数据"]') as HTMLElement).click()
    await settle(10)
    expect(text()).toContain('已选 0 张表')

    answer(json(200, catalog()))
    await settle(20)
    expect(objects().getAttribute('aria-busy')).toBe('false')
    expect(objects().querySelector('[role="status"]')).toBeNull()
    box().click()
    await settle(10)
    expect(text()).toContain('已选 1 张表')
  })
})
