import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick } from 'vue'
import { NDialogProvider, NMessageProvider } from 'naive-ui'
import type { Connection } from '@/api/records'
import ConnectionDialog from '@/shell/ConnectionDialog.vue'
import { workspaceStore } from '@/store/workspace'
import { fakeFetch, json, settle } from './support/fake-server'

const record: Connection = {
  id: 'c1',
  name: 'orders',
  engine: 'KingbaseES',
  host: 'db1',
  port: 54321,
  username: 'sys',
  databases: ['app'],
  defaultDatabase: 'app',
  version: 'V008R030C011',
  mode: 'MySQL 语义',
  connectionString: "host='db1' port=54321 user='sys' dbname='app' sslmode=require",
}

const Root = defineComponent({
  render: () => h(NDialogProvider, () => h(NMessageProvider, () => h(ConnectionDialog))),
})

let wrapper: ReturnType<typeof mount> | undefined

afterEach(() => {
  workspaceStore.ui.connectionOpen = false
  wrapper?.unmount()
  wrapper = undefined
  document.body.innerHTML = ''
  vi.unstubAllGlobals()
})

const button = (text: string) =>
  [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text) as HTMLButtonElement | undefined
const byLabel = (label: string) => document.querySelector(`[aria-label="${label}"]`) as HTMLButtonElement | null

async function open(intent: 'edit' | 'password') {
  workspaceStore.state.connections = [structuredClone(record)]
  wrapper = mount(Root, { attachTo: document.body })
  workspaceStore.openConnectionDialog('c1', intent)
  await nextTick()
  await nextTick()
}

function type(input: HTMLInputElement, value: string) {
  input.value = value
  input.dispatchEvent(new Event('input'))
}

describe('ConnectionDialog', () => {
  it('asks only for the password and saves the stored record with it', async () => {
    const server = fakeFetch((call) => (call.path === '/connections' ? json(200, (call.body as { connection: Connection }).connection) : undefined))
    await open('password')
    const dialog = document.querySelector('[role="dialog"]')!
    expect(dialog.textContent).toContain('填写数据库密码')
    expect(dialog.textContent).toContain('密码用于当前会话。')
    expect(button('测试连接')).toBeUndefined()
    expect(dialog.textContent).not.toContain('连接字符串')
    expect(byLabel('关闭密码对话框')).not.toBeNull()
    expect(button('继续读取')!.disabled).toBe(true)

    type(document.querySelector('input[type="password"]')!, 'pw')
    await nextTick()
    expect(button('继续读取')!.disabled).toBe(false)
    button('继续读取')!.click()
    await settle(10)
    expect(server.calls.map((c) => c.body)).toEqual([{ connection: record, password: 'pw', database: 'app' }])
    expect(workspaceStore.ui.connectionOpen).toBe(false)
    expect(document.querySelector('.n-message')).toBeNull()
  })

  it('shows a saved custom string as the locked target and keeps every control still while testing', async () => {
    let answer: (response: Response) => void = () => {}
    fakeFetch((call) =>
      call.path === '/connection-tests' ? new Promise<Response>((resolve) => (answer = resolve)) : undefined,
    )
    await open('edit')
    const host = document.querySelector('input[id$="-host"]') as HTMLInputElement
    expect(host.value).toBe('db1')
    expect(host.disabled).toBe(true)
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain('连接测试 · 待测试')

    button('测试连接')!.click()
    await settle()
    expect(byLabel('关闭连接管理')!.disabled).toBe(true)
    expect((document.querySelector('input[id$="-name"]') as HTMLInputElement).disabled).toBe(true)
    expect(document.querySelector('[role="dialog"]')!.textContent).toContain('连接测试 · 测试中')
    const live = [...document.querySelectorAll('[role="dialog"] button, [role="dialog"] input, [role="dialog"] textarea')].filter(
      (control) => !(control as HTMLButtonElement).disabled,
    )
    expect(live.map((control) => control.textContent || control.outerHTML)).toEqual([])
    const toggle = button('连接字符串自定义')!
    toggle.click()
    await nextTick()
    expect(toggle.getAttribute('aria-expanded')).toBe('false')
    answer(json(200, { database: 'app', databases: ['app', 'crm'], mode: '', schema: 'public', version: 'V9' }))
    await settle(10)
    expect(document.querySelector('.cd__result-body')!.textContent).toContain('连接成功 · V9')
    expect(byLabel('关闭连接管理')!.disabled).toBe(false)
  })
})
