import { describe, expect, it } from 'vitest'
import type { RuleMapping, RuleSet } from '@/api/records'
import {
  activeAfterRemoval,
  clampTreeWidth,
  copyDraft,
  directionLabel,
  directions,
  directionTree,
  draftSignature,
  editDraft,
  modeLabel,
  newDraft,
  visibleMappings,
  visiblePolicies,
} from '@/pages/rules/rules-page'

const m = (id: string, sourceType: string, targetType: string, extra: Partial<RuleMapping> = {}): RuleMapping => ({
  id,
  sourceType,
  condition: '',
  targetType,
  parameters: 'inherit',
  ...extra,
})

const set = (id: string, name: string, source: string, target: string, extra: Partial<RuleSet> = {}): RuleSet => ({
  id,
  name,
  sourceEngine: source,
  targetEngine: target,
  builtIn: false,
  sourceVersion: '',
  targetVersion: '',
  mode: '',
  mappings: [],
  ...extra,
})

const builtIn = set('builtin-ob-og', '内置 OceanBase → openGauss', 'OceanBase', 'openGauss', {
  builtIn: true,
  sourceVersion: '4.2',
  targetVersion: '5.0',
  mode: 'MySQL 兼容 → B',
  commonTypePolicies: [
    { sourceType: 'JSON', targetTypes: ['JSONB'], note: '结构化文本' },
    { sourceType: 'GEOMETRY', note: '空间类型' },
  ],
})

describe('directions and their tree', () => {
  it('lists the six ordered pairs in engine order with their sets in store order', () => {
    expect(directions.map((d) => d.key)).toEqual([
      'OceanBase → KingbaseES',
      'OceanBase → openGauss',
      'KingbaseES → OceanBase',
      'KingbaseES → openGauss',
      'openGauss → OceanBase',
      'openGauss → KingbaseES',
    ])
    const mine = set('r2', '项目', 'OceanBase', 'openGauss')
    const other = set('r3', '反向', 'openGauss', 'OceanBase')
    const tree = directionTree([mine, other, builtIn])
    const node = tree.find((n) => n.key === 'OceanBase → openGauss')!
    expect(node.ruleSets.map((s) => s.id)).toEqual(['r2', 'builtin-ob-og'])
    expect(node.userCount).toBe(1)
    expect(tree.find((n) => n.key === 'openGauss → OceanBase')!.ruleSets.map((s) => s.id)).toEqual(['r3'])
    expect(tree.filter((n) => n.ruleSets.length === 0)).toHaveLength(4)
  })
})

describe('mode and direction labels', () => {
  it.each([
    ['mysql', 'MySQL 兼容模式'],
    ['MySQL 兼容', 'MySQL 兼容模式'],
    ['MySQL兼容模式', 'MySQL 兼容模式'],
    ['mysql 语义', 'MySQL 兼容模式'],
    ['Oracle', 'Oracle 兼容模式'],
    ['oracle  兼容模式', 'Oracle 兼容模式'],
    ['oracle 语义', 'oracle 语义'],
    ['b', 'B 模式'],
    ['D', 'D 模式'],
    ['e', 'e'],
    ['PG', 'PG'],
    ['mysql compatible', 'mysql compatible'],
  ])('modeLabel(%j) is %j', (mode, label) => {
    expect(modeLabel(mode)).toBe(label)
  })

  it.each([
    ['MySQL 兼容 → A', 'KingbaseES（MySQL 兼容模式） → openGauss（A 模式）'],
    ['b', 'KingbaseES → openGauss · B 模式'],
    ['  ', 'KingbaseES → openGauss'],
    ['→ A', 'KingbaseES → openGauss · → A'],
    ['a → b → c', 'KingbaseES → openGauss · a → b → c'],
  ])('directionLabel with mode %j', (mode, label) => {
    expect(directionLabel({ sourceEngine: 'KingbaseES', targetEngine: 'openGauss', mode })).toBe(label)
  })
})

describe('drafts', () => {
  it('a new draft copies versions and mode from the direction’s built-in set and holds one blank mapping', () => {
    const { draft, title, action } = newDraft([builtIn], { sourceEngine: 'OceanBase', targetEngine: 'openGauss' })
    expect([title, action]).toEqual(['新建规则集', '新建规则集'])
    expect(draft).toMatchObject({ id: '', name: '', builtIn: false, sourceVersion: '4.2', targetVersion: '5.0', mode: 'MySQL 兼容 → B', description: '' })
    expect(draft.mappings).toHaveLength(1)
    expect(draft.mappings![0]).toMatchObject({ sourceType: '', condition: '', targetType: '', parameters: 'inherit' })
    const bare = newDraft([builtIn], { sourceEngine: 'KingbaseES', targetEngine: 'OceanBase' }).draft
    expect([bare.sourceVersion, bare.targetVersion, bare.mode]).toEqual(['', '', ''])
  })

  it('an edit keeps the identifier, drops policies and carries a deep copy as previous rule', () => {
    const mine = set('r2', '项目', 'OceanBase', 'openGauss', { mappings: [m('m1', 'INT', 'INTEGER')] })
    const edit = editDraft(mine)
    expect([edit.title, edit.action, edit.draft.id]).toEqual(['编辑 项目', '编辑规则集', 'r2'])
    edit.draft.mappings![0].targetType = 'BIGINT'
    expect(edit.previousRule!.mappings![0].targetType).toBe('INTEGER')
    expect(mine.mappings![0].targetType).toBe('INTEGER')
  })

  it('a copy takes the first free "副本" name, new mapping identifiers and no policies', () => {
    const source = { ...builtIn, mappings: [m('m1', 'INT', 'INTEGER')] }
    const names = (...taken: string[]) => [source, ...taken.map((name, i) => set(`t${i}`, name, 'OceanBase', 'openGauss'))]
    expect(copyDraft(names(), source).draft.name).toBe('内置 OceanBase → openGauss副本')
    expect(copyDraft(names('内置 OceanBase → openGauss副本'), source).draft.name).toBe('内置 OceanBase → openGauss副本（2）')
    expect(copyDraft(names('内置 OceanBase → openGauss副本', '内置 OceanBase → openGauss副本（2）'), source).draft.name).toBe(
      '内置 OceanBase → openGauss副本（3）',
    )
    const copy = copyDraft(names(), source)
    expect([copy.title, copy.action, copy.draft.id, copy.draft.builtIn]).toEqual(['复制 内置 OceanBase → openGauss', '复制规则集', '', false])
    expect(copy.draft.commonTypePolicies).toBeUndefined()
    expect(copy.draft.mappings![0].id).not.toBe('m1')
    expect(copy.copiedMappings).toEqual(copy.draft.mappings)
    expect(copy.previousRule).toBeUndefined()
  })
})

describe('draft signatures', () => {
  const base = () => set('r2', '项目', 'OceanBase', 'openGauss', { description: '说明', mappings: [m('m1', 'INT', 'INTEGER')] })

  it.each<[string, (s: RuleSet) => void, boolean]>([
    ['nothing', () => {}, true],
    ['an empty note where there was none', (s) => (s.mappings![0].note = ''), true],
    ['an empty description in place of an absent one', (s) => delete s.description, false],
    ['the name', (s) => (s.name = '项目 '), false],
    ['the mode', (s) => (s.mode = 'b'), false],
    ['a target type', (s) => (s.mappings![0].targetType = 'BIGINT'), false],
    ['a fixed parameter', (s) => (s.mappings![0].fixedParameters = '10'), false],
    ['a mapping identifier', (s) => (s.mappings![0].id = 'm9'), false],
    ['the order of mappings', (s) => s.mappings!.unshift(m('m0', 'BIGINT', 'BIGINT')), false],
  ])('changing %s keeps the signature: %s', (_, change, same) => {
    const changed = base()
    change(changed)
    expect(draftSignature(changed) === draftSignature(base())).toBe(same)
  })

  it('an empty description and an absent one sign alike', () => {
    const a = base()
    a.description = ''
    const b = base()
    delete b.description
    expect(draftSignature(a)).toBe(draftSignature(b))
  })
})

describe('detail rows', () => {
  const mine = set('r2', '项目', 'OceanBase', 'openGauss', {
    mappings: [m('m1', 'VARCHAR', 'TEXT', { condition: '长度>4000' }), m('m2', 'INT', 'INTEGER'), m('m3', 'DECIMAL', 'NUMERIC')],
  })

  it.each([
    ['', undefined, ['m1', 'm2', 'm3']],
    [' text ', undefined, ['m1']],
    ['长度', undefined, ['m1']],
    ['int', undefined, ['m2']],
    ['Numeric', 'm2', ['m2', 'm3']],
    ['nothing', 'm1', ['m1']],
  ])('filter %j with located %j', (filter, located, ids) => {
    expect(visibleMappings(mine, filter, located).map((x) => x.id)).toEqual(ids)
  })

  it.each([
    ['', ['JSON', 'GEOMETRY']],
    ['jsonb', ['JSON']],
    ['空间', ['GEOMETRY']],
    ['待处理', ['GEOMETRY']],
    ['按源声明', ['JSON']],
  ])('policies of a built-in set for filter %j', (filter, types) => {
    expect(visiblePolicies(builtIn, filter).map((p) => p.sourceType)).toEqual(types)
    expect(visiblePolicies({ ...builtIn, builtIn: false }, filter)).toEqual([])
  })
})

describe('page helpers', () => {
  it.each([
    [['library', 'b', 'c'], 1, 'b'],
    [['library', 'b'], 2, 'b'],
    [['library'], 1, 'library'],
  ])('after removing from %j at %i the active tab is %j', (ids, index, expected) => {
    expect(activeAfterRemoval(ids.map((id) => ({ id })), index, 'library')).toBe(expected)
  })

  it.each([
    [100, 200],
    [266, 266],
    [379.6, 380],
    [999, 380],
  ])('tree width %d is kept as %d', (width, kept) => {
    expect(clampTreeWidth(width)).toBe(kept)
  })
})
