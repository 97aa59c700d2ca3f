import { describe, expect, it } from 'vitest'
import type { Column, DbTable, PlanTable, StructureAction } from '@/api/records'
import {
  columnDifferences,
  fieldDifferenceCounts,
  fieldDifferenceRows,
  indexConstraintRows,
  normalizedTypeParts,
  typeDifferenceLabel,
} from '@/pages/sync/structure-differences'
import { modeName, splitTypeText } from '@/lib/type-text'

const col = (name: string, type: string, extra: Partial<Column> = {}): Column => ({ name, type, nullable: true, ...extra })
const table = (name: string, columns: Column[], extra: Partial<DbTable> = {}): DbTable => ({
  name,
  comment: '',
  kind: 'table',
  columns,
  indexes: [],
  rows: null,
  ...extra,
})
function plan(parts: { source: Column[]; target?: Column[]; desired?: Column[]; structure?: StructureAction[]; issues?: string[]; fieldIssues?: Record<string, string> }): PlanTable {
  return {
    name: 't',
    source: { ...table('t', parts.source), includeStructure: true, includeData: false },
    target: parts.target ? table('t', parts.target) : undefined,
    desired: table('t', parts.desired ?? parts.source),
    structure: parts.structure ?? [],
    data: [],
    structureIssues: parts.issues ?? [],
    structureFieldIssues: parts.fieldIssues,
    dataIssues: [],
    requiredStructure: false,
    dataSql: [],
  }
}

describe('type text splitting', () => {
  it.each([
    ['  varchar ( 10 )  ', { name: 'VARCHAR', parameters: '10', suffix: '' }],
    ['numeric(10, 2) unsigned', { name: 'NUMERIC', parameters: '10,2', suffix: 'UNSIGNED' }],
    ['double   precision', { name: 'DOUBLE PRECISION', parameters: '', suffix: '' }],
    ['enum(\'a(\')', { name: "ENUM('A(')", parameters: '', suffix: '' }],
  ])('%s', (text, parts) => expect(splitTypeText(text)).toEqual(parts))

  it.each([
    ['B 模式', 'B'],
    ['MySQL 语义', 'MYSQL'],
    ['A 兼容', 'A'],
    [' ora ', 'ORA'],
    ['', ''],
  ])('mode label %s compares as %s', (label, mode) => expect(modeName(label)).toBe(mode))
})

describe('normalizedTypeParts', () => {
  it.each([
    ['int(11) unsigned', '', '', { name: 'INTEGER', parameters: '', suffix: 'UNSIGNED' }],
    ['TINYINT(3) ZEROFILL', '', '', { name: 'TINYINT', parameters: '3', suffix: 'ZEROFILL' }],
    ['tinyint unsigned zerofill', '', '', { name: 'TINYINT', parameters: '', suffix: 'UNSIGNED ZEROFILL' }],
    ['NUMBER(10)', '', '', { parameters: '10,0', name: 'NUMERIC' }],
    ['pg_catalog.numeric(8,2)', '', '', { name: 'NUMERIC', parameters: '8,2' }],
    ['int4[] [ ]', '', '', { name: 'INTEGER', dimensions: '[][]' }],
    ['timestamptz', 'openGauss', 'A', { name: 'TIMESTAMP', parameters: '6', suffix: 'WITH TIME ZONE' }],
    ['timestamp(3) without time zone', 'openGauss', '', { name: 'TIMESTAMP', parameters: '3', suffix: '' }],
    ['timestamp without time zone', 'openGauss', '', { name: 'TIMESTAMP', parameters: '6', suffix: '' }],
    ['datetime', 'OceanBase', '', { name: 'DATETIME', parameters: '0' }],
    ['datetime', 'KingbaseES', '', { name: 'DATETIME', parameters: '6' }],
    ['time', 'KingbaseES', 'MySQL 语义', { name: 'SYS.TIME', parameters: '0' }],
    ['sys.time', 'KingbaseES', 'PG', { name: 'TIME', parameters: '0' }],
    ['timestamp', 'KingbaseES', 'oracle', { name: 'TIMESTAMP', parameters: '0' }],
    ['time', '', '', { name: 'TIME', parameters: '' }],
    ['bpchar', 'openGauss', '', { name: 'BPCHAR' }],
    ['bpchar', 'OceanBase', '', { name: 'CHAR' }],
    ['bpchar(4)', 'openGauss', 'ORA', { name: 'CHAR', lengthUnit: 'BYTE' }],
    ['varchar2(10 char)', 'openGauss', 'A', { name: 'VARCHAR', parameters: '10', lengthUnit: 'CHAR' }],
    ['varchar(10)', 'openGauss', 'A 兼容', { lengthUnit: 'BYTE' }],
    ['varchar(10)', 'openGauss', 'B 模式', { lengthUnit: 'CHAR' }],
    ['varchar(10)', 'KingbaseES', '', { lengthUnit: 'CHAR' }],
    ['varchar(10)', '', '', { lengthUnit: '' }],
    ['geomcollection', '', '', { name: 'GEOMETRYCOLLECTION' }],
  ])('%s on %s %s', (text, engine, mode, expected) => {
    expect(normalizedTypeParts(text, engine, mode)).toMatchObject(expected)
  })
})

describe('type aliases and suffixes', () => {
  it.each([
    ['character varying(20)', 'VARCHAR'],
    ['varchar2(20)', 'VARCHAR'],
    ['character(2)', 'CHAR'],
    ['bpchar(2)', 'CHAR'],
    ['decimal(8,2)', 'NUMERIC'],
    ['dec(8,2)', 'NUMERIC'],
    ['int4', 'INTEGER'],
    ['int2', 'SMALLINT'],
    ['int8', 'BIGINT'],
    ['bool', 'BOOLEAN'],
    ['float4', 'REAL'],
    ['float8', 'DOUBLE PRECISION'],
    ['double', 'DOUBLE PRECISION'],
    ['varbit(8)', 'BIT VARYING'],
    ['pg_catalog.int16', 'INT16'],
    ['pg_catalog.date', 'DATE'],
    ['pg_catalog.text', 'PG_CATALOG.TEXT'],
  ])('%s is %s', (text, name) => expect(normalizedTypeParts(text).name).toBe(name))

  it.each([
    ['timetz', { name: 'TIME', parameters: '6', suffix: 'WITH TIME ZONE' }],
    ['time(3) with time zone', { name: 'TIME', parameters: '3', suffix: 'WITH TIME ZONE' }],
    ['timestamp with local time zone', { name: 'TIMESTAMP', parameters: '6', suffix: 'WITH LOCAL TIME ZONE' }],
    ['pg_catalog.timestamptz(2)', { name: 'TIMESTAMP', parameters: '2', suffix: 'WITH TIME ZONE' }],
    ['bigint(20) unsigned', { name: 'BIGINT', parameters: '', suffix: 'UNSIGNED' }],
    ['int(5) unsigned zerofill', { name: 'INTEGER', parameters: '5', suffix: 'UNSIGNED ZEROFILL' }],
    ['char(4 byte)', { name: 'CHAR', parameters: '4', lengthUnit: 'BYTE' }],
  ])('%s on openGauss', (text, expected) => expect(normalizedTypeParts(text, 'openGauss', '')).toMatchObject(expected))
})

describe('typeDifferenceLabel', () => {
  it.each([
    ['INT(11) UNSIGNED', 'INTEGER UNSIGNED', 'OceanBase', '', ''],
    ['TINYINT(3) ZEROFILL', 'TINYINT(4) ZEROFILL', 'OceanBase', '', '类型参数差异'],
    ['NUMERIC(10)', 'NUMERIC(10,0)', 'openGauss', '', ''],
    ['NUMERIC(10,2)', 'DECIMAL(12,2)', 'openGauss', '', '精度差异'],
    ['DATETIME', 'DATETIME(0)', 'OceanBase', '', ''],
    ['TIMESTAMP', 'TIMESTAMP(6)', 'openGauss', '', ''],
    ['TIMESTAMPTZ', 'TIMESTAMP(6) WITH TIME ZONE', 'openGauss', '', ''],
    ['TIMESTAMP(3)', 'TIMESTAMP(6)', 'openGauss', '', '时间精度差异'],
    ['VARCHAR(10)', 'VARCHAR(10 BYTE)', 'KingbaseES', '', '长度单位差异'],
    ['VARCHAR(10)', 'VARCHAR(10 BYTE)', 'openGauss', 'A 模式', ''],
    ['VARCHAR(10)', 'CHARACTER VARYING(20)', 'openGauss', '', '长度差异'],
    ['TEXT', 'VARCHAR(10)', 'openGauss', '', '类型差异'],
    ['INTEGER[]', 'INTEGER', 'openGauss', '', '类型差异'],
    ["ENUM('a','b')", "enum('a','b')", 'OceanBase', '', '类型差异'],
    ['TIME', 'SYS.TIME(0)', 'KingbaseES', 'MySQL 语义', ''],
  ])('%s against %s on %s %s', (expected, current, engine, mode, label) => {
    expect(typeDifferenceLabel(col('c', expected), col('c', current), engine, mode)).toBe(label)
  })

  it('compares referenced types and choice members by their definitions', () => {
    const enumType = { namespace: 'public', name: 'mood', kind: 'enum' as const, labels: ['a', 'b'] }
    expect(typeDifferenceLabel(col('c', 'mood', { pgType: enumType }), col('c', 'public.mood', { pgType: { ...enumType } }), 'openGauss', '')).toBe('')
    expect(typeDifferenceLabel(col('c', 'mood', { pgType: enumType }), col('c', 'mood', { pgType: { ...enumType, labels: ['b', 'a'] } }), 'openGauss', '')).toBe('引用类型定义差异')
    expect(typeDifferenceLabel(col('c', 'mood', { pgType: enumType }), col('c', 'mood'), 'openGauss', '')).toBe('引用类型定义差异')
    const choices = { members: ['x', 'y'], charset: 'utf8mb4', collation: 'utf8mb4_bin' }
    expect(typeDifferenceLabel(col('c', "enum('x','y')", { oceanChoices: choices }), col('c', "ENUM('x','y') ", { oceanChoices: { ...choices } }), 'OceanBase', '')).toBe('')
    expect(typeDifferenceLabel(col('c', "set('x','y')", { oceanChoices: choices }), col('c', "enum('x','y')", { oceanChoices: choices }), 'OceanBase', '')).toBe('成员或排序规则差异')
  })
})

describe('columnDifferences', () => {
  const serial = (sequence: string) =>
    col('id', 'integer', { nullable: false, ownedSequence: true, defaultValue: `nextval('${sequence}'::regclass)` })

  it.each([
    ['nullable default NULL against none', col('c', 'TEXT', { defaultValue: 'null' }), col('c', 'TEXT'), []],
    ['now() against CURRENT_TIMESTAMP', col('c', 'TIMESTAMP', { defaultValue: 'now()' }), col('c', 'TIMESTAMP', { defaultValue: 'current_timestamp' }), []],
    ['a non-null column keeps its NULL default', col('c', 'TEXT', { nullable: false, defaultValue: 'NULL' }), col('c', 'TEXT', { nullable: false }), ['default']],
    ['two serial columns with other sequences', serial('a_id_seq'), serial('"B"_id_seq'), []],
  ])('%s', (_name, expected, current, kinds) => {
    expect(columnDifferences(expected, current, 'KingbaseES', '').map((change) => change.kind)).toEqual(kinds)
  })

  it.each([
    ['TRUE', 'true', false],
    ['current_timestamp(3)', 'CURRENT_TIMESTAMP(3)', false],
    ['NOW()', 'current_timestamp', false],
    ['current_date', 'CURRENT_DATE', false],
    ['  0 ', '0', false],
    ["'a'", "'A'", true],
    ['current_timestamp(3)', 'CURRENT_TIMESTAMP(6)', true],
    ['1', '', true],
  ])('default %s against %s differs: %s', (expected, current, differs) => {
    const changes = columnDifferences(col('c', 'TEXT', { defaultValue: expected }), col('c', 'TEXT', { defaultValue: current }), 'openGauss', '')
    expect(changes.some((change) => change.kind === 'default')).toBe(differs)
  })

  it('lists every difference in order with its words', () => {
    const expected = col('c', 'BIGINT', { nullable: false, primaryKey: true, defaultValue: '1', identity: 'always', pgProtectedStorage: 'on' })
    const current = col('c', 'INTEGER', { generated: true })
    expect(columnDifferences(expected, current, 'openGauss', '')).toEqual([
      { kind: 'type', label: '类型差异', current: 'INTEGER', expected: 'BIGINT' },
      { kind: 'nullable', label: '可空性差异', current: '可空', expected: '非空' },
      { kind: 'primaryKey', label: '主键差异', current: '普通字段', expected: '主键' },
      { kind: 'default', label: '默认值差异', current: '无', expected: '1' },
      { kind: 'generated', label: '生成属性差异', current: '生成字段', expected: '普通字段' },
      { kind: 'identity', label: '标识属性差异', current: '无标识', expected: '始终生成' },
      { kind: 'definition', label: '密态存储差异', current: '', expected: 'on' },
    ])
    expect(columnDifferences(expected, current, 'openGauss', '', false)[0].kind).toBe('nullable')
  })

  it('names owned-sequence numbering on KingbaseES', () => {
    const [change] = columnDifferences(serial('s'), col('id', 'integer', { nullable: false }), 'KingbaseES', '')
    expect(change).toMatchObject({ label: '默认值差异', current: '无', expected: '自动编号（专用序列）' })
  })
})

describe('fieldDifferenceRows', () => {
  it('orders source fields before target-only ones and classifies each', () => {
    const rows = fieldDifferenceRows(
      plan({
        source: [col('id', 'INT', { nullable: false, primaryKey: true, comment: '编号' }), col('name', 'VARCHAR(20)')],
        target: [col('id', 'INTEGER', { nullable: false, primaryKey: true }), col('legacy', 'TEXT', { comment: '旧' })],
        issues: [],
        structure: [{ label: '新增字段 name', sql: 'ALTER ...;', column: 'name', change: 'add' }],
      }),
      false,
      'openGauss',
      '',
    )
    expect(rows.map((row) => [row.name, row.status, row.differences, row.comment])).toEqual([
      ['id', 'unchanged', [], '编号'],
      ['name', 'added', ['目标缺少'], ''],
      ['legacy', 'target-only', ['仅目标库有'], '旧'],
    ])
    expect(rows[0].source).toEqual({ type: 'INT', attributes: '非空 · 主键' })
    expect(fieldDifferenceCounts(rows)).toEqual({ added: 1, changed: 0, targetOnly: 1, unchanged: 1, differences: 2 })
  })

  it('trusts a clean existing table unless the plan modifies the field', () => {
    const source = [col('a', 'VARCHAR(20)'), col('b', 'VARCHAR(20)')]
    const target = [col('a', 'VARCHAR(10)'), col('b', 'VARCHAR(20)')]
    const trusted = fieldDifferenceRows(plan({ source, target }), false, 'openGauss', '')
    expect(trusted.map((row) => row.status)).toEqual(['unchanged', 'unchanged'])
    const modified = fieldDifferenceRows(
      plan({ source, target, structure: [{ label: '修改字段 b', sql: 'x;', column: 'b', change: 'modify' }] }),
      false,
      'openGauss',
      '',
    )
    expect(modified[1]).toMatchObject({ status: 'changed', differences: ['字段容量差异'] })
    expect(modified[1].changes[0]).toEqual({ kind: 'type', label: '字段容量差异', current: 'VARCHAR(20)', expected: 'VARCHAR(20)' })
  })

  it('marks a pending rule mapping and a field that needs a manual change', () => {
    const source = [col('geo', 'GEOMETRY'), col('gen', 'INT', { generated: true }), col('x', 'INT')]
    const rows = fieldDifferenceRows(
      plan({
        source,
        target: [col('geo', 'TEXT'), col('gen', 'INT'), col('x', 'INT')],
        desired: source,
        issues: ['字段 geo 的类型 GEOMETRY 没有可用的映射', '生成字段 gen 需要手工处理'],
        fieldIssues: { x: '字段 x 定义需要手工调整' },
      }),
      true,
      'openGauss',
      '',
    )
    expect(rows[0]).toMatchObject({ status: 'changed', mappingPending: true, needsManualChange: false, differences: ['规则待处理'], expected: undefined })
    expect(rows[1]).toMatchObject({ mappingPending: false, needsManualChange: true, differences: ['生成属性差异'] })
    expect(rows[2]).toMatchObject({ issue: '字段 x 定义需要手工调整', differences: ['字段定义差异'], needsManualChange: true })
  })

  it('proposes the converted definition across engines', () => {
    const [row] = fieldDifferenceRows(
      plan({ source: [col('t', 'DATETIME')], desired: [col('t', 'TIMESTAMP(0)')] }),
      true,
      'openGauss',
      '',
    )
    expect(row).toMatchObject({ status: 'added', proposed: { type: 'TIMESTAMP(0)', attributes: '可空' } })
  })
})

describe('indexConstraintRows', () => {
  it('gives index, primary-key and foreign-key verdicts', () => {
    const pk = { name: 'pk', columns: ['id'], unique: true, primary: true }
    const desired = table('t', [col('id', 'INT', { primaryKey: true })], {
      indexes: [pk, { name: 'i_new', columns: ['a'], unique: false }, { name: 'i_same', columns: ['a', 'b'], unique: true }, { name: 'i_part', columns: ['a'], unique: false, partial: true }],
      foreignKeys: [
        { name: 'fk_a', columns: ['a'], referencedSchema: '', referencedTable: 'p', referencedColumns: ['id'] },
        { name: 'fk_b', columns: ['b'], referencedSchema: 's', referencedTable: 'q', referencedColumns: ['id'] },
      ],
    })
    const target = table('t', [], {
      indexes: [{ name: 'i_same', columns: ['a', 'b'], unique: true }, { name: 'i_part', columns: ['a'], unique: false }, { name: 'i_old', columns: ['c'], unique: false }],
      foreignKeys: [
        { name: 'fk_b', columns: ['b'], referencedSchema: 's', referencedTable: 'q', referencedColumns: ['id'] },
        { name: 'fk_old', columns: ['c'], referencedSchema: '', referencedTable: 'r', referencedColumns: ['id'] },
      ],
    })
    const table_: PlanTable = {
      ...plan({ source: desired.columns ?? [] }),
      source: { ...desired, includeStructure: true, includeData: false },
      desired,
      target,
      structure: [{ label: '新增索引 i_new', sql: 'CREATE INDEX;', index: 'i_new' }],
    }
    const { indexes, constraints } = indexConstraintRows(table_)
    expect(indexes.map((row) => [row.name, row.change])).toEqual([
      ['i_new', '新增'],
      ['i_same', '一致'],
      ['i_part', '需核对'],
      ['i_old', '仅目标 · 保留'],
    ])
    expect(indexes[2].expected).toBe('普通索引 · a · 复杂定义，需核对')
    expect(constraints.map((row) => [row.name, row.change])).toEqual([
      ['主键', '新增 · 待处理'],
      ['fk_a', '新增 · 待处理'],
      ['fk_b', '一致'],
      ['fk_old', '仅目标 · 保留'],
    ])
    expect(constraints[1].expected).toBe('外键 · a → p(id)')
    expect(constraints[2].current).toBe('外键 · b → s.q(id)')
    expect(indexConstraintRows({ ...table_, desired: { ...desired, kind: 'view' } })).toEqual({ indexes: [], constraints: [] })
  })

  it('calls a new table key added only when the plan creates the table cleanly', () => {
    const source = [col('id', 'INT', { primaryKey: true })]
    const created = { ...plan({ source }), structure: [{ label: '新增表', sql: 'CREATE TABLE;' }] }
    expect(indexConstraintRows(created).constraints[0]).toMatchObject({ name: '主键', change: '新增', expected: 'id' })
    expect(indexConstraintRows({ ...created, structureIssues: ['x'] }).constraints[0].change).toBe('新增 · 待处理')
  })
})
