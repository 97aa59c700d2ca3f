import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { RuleSet } from '@/api/records'
import { ApiError } from '@/api/client'
import { saveJsonFile } from '@/files/save-file'
import {
  deleteRuleSet,
  editorSet,
  exportRuleSet,
  importedSet,
  loadRuleFile,
  saveRuleSetFromTab,
  type ImportTab,
  type RulesPageContext,
} from '@/pages/rules/rule-actions'

vi.mock('@/files/save-file', () => ({ saveJsonFile: vi.fn(async (name: string) => name) }))

const builtIn: RuleSet = {
  id: 'builtin-ob-og',
  name: 'OceanBase → openGauss 内置规则',
  sourceEngine: 'OceanBase',
  targetEngine: 'openGauss',
  builtIn: true,
  sourceVersion: '4.x',
  targetVersion: '7.0',
  mode: '',
  mappings: [{ id: 'b1', sourceType: 'TINYINT', condition: '', targetType: 'SMALLINT', parameters: 'inherit' }],
  commonTypePolicies: [{ sourceType: 'SET', note: '待人工确认' }],
}

function page(ruleSets: RuleSet[] = [builtIn]) {
  const calls: string[] = []
  const context: RulesPageContext = {
    store: {
      state: { connections: [], catalogs: {}, ruleSets, history: [] },
      saveRuleSet: vi.fn(async (set: RuleSet) => {
        if (set.name === 'stale') throw new ApiError(409, 'RULE_STALE', '规则集已更新或删除，请重新打开。')
        if (set.name === 'mute') throw new Error('network')
        ruleSets.push(set)
      }),
      removeRuleSet: vi.fn(async (id: string) => {
        if (id === 'gone') throw new ApiError(404, 'RULE_MISSING', '规则集已删除或不可用。')
      }),
    },
    feedback: { text: 'old', error: false },
    activeTabId: () => 'tab-import',
    openDetail: (id, activate) => calls.push(`open ${id} ${activate}`),
    closeTab: (id) => calls.push(`close ${id}`),
    closeDetail: (id) => (calls.push(`close detail ${id}`), true),
    showLibrary: (s, t) => calls.push(`library ${s} ${t}`),
  }
  return { context, calls }
}

const importTab = (): ImportTab => ({ id: 'tab-import', saving: false, error: '', revision: 0, busy: false, fileName: '', nameInFile: '' })

function fileInput(...files: File[]): HTMLInputElement {
  const input = document.createElement('input')
  input.type = 'file'
  Object.defineProperty(input, 'files', { value: files, configurable: true })
  return input
}

beforeEach(() => vi.mocked(saveJsonFile).mockClear())

describe('export and import', () => {
  it('exports a built-in set and imports it back as a user draft named "（2）"', async () => {
    const { context, calls } = page()
    await exportRuleSet(context.feedback, builtIn)
    expect(context.feedback).toEqual({ text: '已导出「OceanBase → openGauss 内置规则」。', error: false })
    const [name, content] = vi.mocked(saveJsonFile).mock.calls[0]
    expect(name).toBe('OceanBase → openGauss 内置规则.json')
    expect(content).toEqual({ format: 'velk.rule-set', formatVersion: 1, ruleSet: builtIn })

    const tab = importTab()
    await loadRuleFile(tab, fileInput(new File([JSON.stringify(content, null, 2)], 'rules.json')), context.store.state.ruleSets)
    expect(tab).toMatchObject({ busy: false, error: '', fileName: 'rules.json', nameInFile: builtIn.name })
    expect(tab.draft!.name).toBe('OceanBase → openGauss 内置规则（2）')
    expect(tab.draft!.builtIn).toBe(false)
    expect(tab.draft).not.toHaveProperty('commonTypePolicies')

    const set = importedSet(tab.draft!, context.store.state.ruleSets) as RuleSet
    expect(await saveRuleSetFromTab(context, tab, set, '已导入')).toBe(true)
    expect(context.feedback.text).toBe('已导入「OceanBase → openGauss 内置规则（2）」。')
    expect(calls).toEqual([`open ${set.id} true`, 'close tab-import'])
    expect(context.store.saveRuleSet).toHaveBeenCalledWith(set, undefined)
  })

  it('keeps the first draft when a second file is broken, and drops a superseded read', async () => {
    const { context } = page()
    const tab = importTab()
    const good = JSON.stringify({ name: 'x', sourceEngine: 'OceanBase', targetEngine: 'KingbaseES', mappings: [] })
    await loadRuleFile(tab, fileInput(new File([good], 'a.json')), [])
    expect(tab.error).toBe('请添加至少一条字段映射。')
    await loadRuleFile(tab, fileInput(new File(['{oops'], 'b.json')), [])
    expect(tab.error).toBe('无法用「b.json」替换当前规则文件。文件不是有效的 JSON。')
    expect(tab.draft!.name).toBe('x')
    expect(tab.fileName).toBe('a.json')

    const fresh = importTab()
    const slow = loadRuleFile(fresh, fileInput(new File(['{"format": "velk.rule-set", "formatVersion": 2}'], 'c.json')), [])
    fresh.revision++
    await slow
    expect(fresh.error).toBe('')
    expect(fresh.busy).toBe(true)
    await loadRuleFile(fresh, fileInput(new File(['[1]'], 'd.json')), context.store.state.ruleSets)
    expect(fresh.error).toBe('JSON 中应包含规则集对象。')
    expect(fresh.fileName).toBe('d.json')
    expect(fresh.busy).toBe(false)
  })

  it('reports a failed export in the error style', async () => {
    vi.mocked(saveJsonFile).mockRejectedValueOnce(new Error('disk'))
    const feedback = { text: '', error: false }
    await exportRuleSet(feedback, { ...builtIn, name: 'a/b' })
    expect(vi.mocked(saveJsonFile).mock.calls[0][0]).toBe('a-b.json')
    expect(feedback).toEqual({ text: '无法导出规则集「a/b」，请重试。', error: true })
  })
})

describe('saving and deleting', () => {
  const draft = (name: string): RuleSet => ({
    ...builtIn,
    id: '',
    builtIn: false,
    name,
    mode: ' A ',
    description: '  ',
    commonTypePolicies: undefined,
    mappings: [{ id: 'm', sourceType: ' NUMBER ', condition: '', targetType: 'NUMERIC(18,4)', parameters: 'inherit' }],
  })

  it('prepares an editor set and refuses a duplicate name in the direction', () => {
    const set = editorSet(draft('  订单  '), [builtIn]) as RuleSet
    expect(set.id).toMatch(/^rule/)
    expect(set).toMatchObject({ name: '订单', mode: 'A' })
    expect(set).not.toHaveProperty('description')
    expect(set.mappings![0]).toEqual({ id: 'm', sourceType: 'NUMBER', condition: '', targetType: 'NUMERIC(18,4)', parameters: 'fixed' })
    expect(editorSet(draft(` ${builtIn.name} `), [builtIn])).toBe('该方向已存在同名规则集。')
    expect(importedSet(draft(builtIn.name), [builtIn])).toBe('该方向已存在同名规则集。请修改规则集名称。')
    expect(editorSet(draft(''), [])).toBe('请输入规则集名称。')
  })

  it('shows the server’s message or the fallback and leaves the tab open', async () => {
    const { context, calls } = page()
    const tab = importTab()
    expect(await saveRuleSetFromTab(context, tab, { ...builtIn, id: 'r', builtIn: false, name: 'stale' }, '已保存')).toBe(false)
    expect(tab).toMatchObject({ saving: false, error: '规则集已更新或删除，请重新打开。' })
    await saveRuleSetFromTab(context, tab, { ...builtIn, id: 'r', builtIn: false, name: 'mute' }, '已保存')
    expect(tab.error).toBe('无法保存规则集，请重试。')
    tab.saving = true
    expect(await saveRuleSetFromTab(context, tab, { ...builtIn, id: 'r', name: 'x' }, '已保存')).toBe(false)
    expect(calls).toEqual([])
  })

  it('deletes a user set and shows its direction, never a built-in one', async () => {
    const { context, calls } = page()
    const mine = { ...builtIn, id: 'r1', builtIn: false, name: '订单' }
    expect(await deleteRuleSet(context, mine)).toBe('')
    expect(calls).toEqual(['close detail r1', 'library OceanBase openGauss'])
    expect(context.feedback.text).toBe('已删除「订单」。')
    expect(await deleteRuleSet(context, { ...mine, id: 'gone' })).toBe('规则集已删除或不可用。')
    await deleteRuleSet(context, builtIn)
    expect(context.store.removeRuleSet).toHaveBeenCalledTimes(2)
  })
})
