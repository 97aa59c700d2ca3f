import { describe, expect, it } from 'vitest'
import type { PlanTable, StructureAction, WriteMode } from '@/api/records'
import type { FieldRow } from '@/pages/sync/structure-differences'
import {
  changed,
  dataSelectionText,
  dataWritable,
  defaultActions,
  fieldDifferenceText,
  modeText,
  selectable,
  selectedActions,
  valueText,
} from '@/pages/sync/plan'

function table(name: string, extra: Partial<PlanTable> = {}): PlanTable {
  const base = { name, comment: '', kind: 'table' as const, columns: [], indexes: [], rows: null }
  return {
    name,
    source: { ...base, includeStructure: true, includeData: true },
    target: { ...base },
    desired: { ...base },
    structure: [],
    data: [],
    structureIssues: [],
    dataIssues: [],
    requiredStructure: false,
    dataSql: [],
    ...extra,
  }
}
const action = (label: string, extra: Partial<StructureAction> = {}): StructureAction => ({ label, sql: label + ';', ...extra })
const insert = { key: '#1', status: 'insert' as const, after: {} }
const update = { key: '[1]', status: 'update' as const, before: {}, after: {} }

describe('plan-table predicates', () => {
  it.each<[string, Partial<PlanTable>, WriteMode | undefined, boolean]>([
    ['rows to write', { data: [insert] }, undefined, true],
    ['nothing to write in upsert', {}, undefined, false],
    ['truncate-insert without changes', {}, 'truncate-insert', true],
    ['a data issue', { data: [insert], dataIssues: ['x'] }, undefined, false],
    ['no target table', { data: [insert], target: undefined }, undefined, false],
  ])('data-writable with %s', (_name, extra, mode, writable) => {
    const modes: Record<string, WriteMode> = mode ? { t: mode } : {}
    expect(dataWritable(table('t', extra), modes)).toBe(writable)
    expect(selectable(table('t', extra), 'data', modes, false)).toBe(writable)
  })

  it('selects the default actions and the chosen columns with their requirements', () => {
    const t = table('t', {
      structure: [
        action('新增字段 a', { column: 'a', change: 'add' }),
        action('删除字段 b', { column: 'b', change: 'drop', optional: true }),
        action('新增索引 i', { index: 'i', requiresColumns: ['a'] }),
        action('序列', { sequenceColumn: 'a' }),
      ],
    })
    expect(defaultActions(t).map((a) => a.label)).toEqual(['新增字段 a', '新增索引 i', '序列'])
    expect(selectedActions(t, true, true, ['b']).map((a) => a.label)).toEqual(['删除字段 b', '序列'])
    expect(selectedActions(t, false, true, undefined)).toEqual([])
    expect(selectable(t, 'structure', {}, true)).toBe(false)
    expect(selectable({ ...t, structureIssues: ['x'] }, 'structure', {}, false)).toBe(false)
    expect(changed(table('t'), 'structure', {}, 0)).toBe(false)
    expect(changed(table('t', { target: undefined }), 'structure', {}, 0)).toBe(true)
    expect(changed(table('t'), 'structure', {}, 2)).toBe(true)
  })

  it.each([
    [null, 'NULL'],
    [undefined, '—'],
    ['', '""'],
    [{ a: 1 }, '{"a":1}'],
    ['x', 'x'],
    [12, '12'],
  ])('writes the value %s as %s', (value, text) => expect(valueText(value)).toBe(text))

  it('sums the selected data tables by mode', () => {
    const modes: Record<string, WriteMode> = { c: 'truncate-insert' }
    const tables = [
      table('a', { data: [insert, insert, update] }),
      table('b', { data: [update], preservedFields: ['note'] }),
      table('c', { data: [insert] }),
    ]
    expect(dataSelectionText(tables, modes)).toBe('已选 3 张表 · 2 张非清空表 · 新增 2 行 · 更新 2 行')
    expect(dataSelectionText([tables[2]], modes)).toBe('已选 1 张表')
    expect(modeText(tables[1], modes)).toBe('仅更新已有记录')
    expect(modeText(tables[2], modes, true)).toBe('清空后插入（TRUNCATE + INSERT）')
  })
})

describe('field difference cell', () => {
  const row = (extra: Partial<FieldRow>): FieldRow => ({
    name: 'f',
    status: 'changed',
    changes: [],
    differences: [],
    issue: '',
    mappingPending: false,
    needsManualChange: false,
    comment: '',
    ...extra,
  })
  it.each<[string, Partial<FieldRow>, boolean, StructureAction[], string]>([
    ['pending mapping', { mappingPending: true }, false, [], '规则待处理'],
    ['kept target field', { status: 'target-only' }, false, [], '仅目标库有 · 保留'],
    ['dropped target field', { status: 'target-only' }, false, [action('删除', { column: 'f', change: 'drop' })], '删除'],
    ['added to a missing table', { status: 'added', proposed: { type: 'x', attributes: '' } }, true, [], '类型转换'],
    ['added field to skip', { status: 'added', needsManualChange: true }, false, [], '新增字段 · 跳过'],
    [
      'changed field',
      {
        changes: [
          { kind: 'type', label: '长度差异', current: 'VARCHAR(10)', expected: 'VARCHAR(20)' },
          { kind: 'nullable', label: '可空性差异', current: '可空', expected: '非空' },
          { kind: 'definition', label: '字段定义差异' },
        ],
        needsManualChange: true,
      },
      false,
      [],
      '修改 · 长度差异 VARCHAR(10) → VARCHAR(20) · 可空性 可空 → 非空 · 字段定义差异 · 跳过',
    ],
    ['unchanged', { status: 'unchanged' }, false, [], '—'],
  ])('%s', (_name, extra, missing, actions, text) => expect(fieldDifferenceText(row(extra), missing, actions)).toBe(text))
})
