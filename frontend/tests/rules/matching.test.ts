import { describe, expect, it } from 'vitest'
import type { RuleMapping } from '@/api/records'
import {
  declarationKey,
  groupMappings,
  mappingFamilyKey,
  mappingMatchScore,
  mappingsConflict,
  parseMappingCondition,
  resolveMappingTarget,
  ruleTypeParts,
} from '@/pages/rules/matching'

const m = (sourceType: string, targetType: string, extra: Partial<RuleMapping> = {}): RuleMapping => ({
  id: 'm',
  sourceType,
  condition: '',
  targetType,
  parameters: 'inherit',
  ...extra,
})

describe('ruleTypeParts and keys', () => {
  it.each([
    ['numeric(10, 2)', 'NUMERIC', '10,2', ''],
    ['TIMESTAMP(6) WITH TIME ZONE', 'TIMESTAMP', '6', 'WITH TIME ZONE'],
    ['int unsigned', 'INT UNSIGNED', '', ''],
    ['VARCHAR(10 CHAR)', 'VARCHAR', '10CHAR', ''],
    ['  double   precision ', 'DOUBLE PRECISION', '', ''],
    ['ENUM((a))', 'ENUM((A))', '', ''],
  ])('%s', (text, name, parameters, suffix) => {
    expect(ruleTypeParts(text)).toEqual({ name, parameters, suffix })
  })

  it('keys declarations with the four aliases only', () => {
    expect(declarationKey('decimal(10,2)')).toBe('NUMERIC:10,2:')
    expect(declarationKey('NUMERIC(10, 2)')).toBe('NUMERIC:10,2:')
    expect(declarationKey('character varying(20)')).toBe('VARCHAR:20:')
    expect(declarationKey('int4')).toBe('INT4::')
    expect(new Set(['INT(11) UNSIGNED', 'int', 'INT UNSIGNED'].map((s) => mappingFamilyKey({ sourceType: s })))).toEqual(
      new Set(['INTEGER::']),
    )
  })
})

describe('parseMappingCondition', () => {
  it.each([
    ['长度<=128', { kind: 'range', min: 0, max: 128 }],
    ['Precision > 10', { kind: 'range', min: 11, max: null }],
    ['length=5', { kind: 'range', min: 5, max: 5 }],
    ['精度<10', { kind: 'range', min: 0, max: 9 }],
    ['长度 ≥ 3', { kind: 'range', min: 3, max: null }],
    ['', { kind: 'any' }],
    ['N/A', { kind: 'any' }],
    ['*', { kind: 'any' }],
    ['不限', { kind: 'any' }],
    ['UNSIGNED', { kind: 'unsigned' }],
    ['无符号', { kind: 'unsigned' }],
    ['有符号', { kind: 'signed' }],
    ['≥3', undefined],
    ['长度<=1.5', undefined],
    ['长度<=' + '9'.repeat(20), undefined],
    ['长度 <= 10 字节', undefined],
  ])('%s', (text, expected) => {
    expect(parseMappingCondition(text)).toEqual(expected)
  })
})

describe('mappingMatchScore', () => {
  it.each([
    ['family INT for INT(11)', m('INT', 'INTEGER'), 'INT(11)', '', 1],
    ['family INT for INT(11) UNSIGNED', m('INT', 'INTEGER'), 'INT(11) UNSIGNED', '', 0],
    ['family INT for INT UNSIGNED', m('INT', 'INTEGER'), 'INT UNSIGNED', '', 0],
    ['family INT unsigned for INT(11) UNSIGNED', m('INT', 'BIGINT', { condition: 'unsigned' }), 'INT(11) UNSIGNED', '', 1],
    ['family INT unsigned for INT UNSIGNED', m('INT', 'BIGINT', { condition: 'unsigned' }), 'int unsigned', '', 1],
    ['family INT unsigned for INT(11)', m('INT', 'BIGINT', { condition: 'unsigned' }), 'INT(11)', '', 0],
    ['family TIMESTAMP for a zoned one', m('TIMESTAMP', 'DATETIME'), 'TIMESTAMP(6) WITH TIME ZONE', '', 0],
    ['full int ( 11 ) for INT(11)', m('int ( 11 )', 'INTEGER'), 'INT(11)', '', 2],
    ['full DECIMAL(10,2) for NUMERIC(10,2)', m('DECIMAL(10,2)', 'NUMERIC'), 'NUMERIC(10,2)', '', 2],
    ['full DECIMAL(10,2) for NUMERIC(10,3)', m('DECIMAL(10,2)', 'NUMERIC'), 'NUMERIC(10,3)', '', 0],
    ['bound to t in table u', m('INT', 'INTEGER', { table: 't' }), 'INT(11)', 'u', 0],
    ['bound to t in table t', m('INT', 'INTEGER', { table: 't' }), 'INT(11)', 't', 3],
    ['range in', m('VARCHAR', 'TEXT', { condition: '长度<=100' }), 'VARCHAR(100)', '', 1],
    ['range out', m('VARCHAR', 'TEXT', { condition: '长度<=100' }), 'VARCHAR(101)', '', 0],
    ['range without parameters', m('VARCHAR', 'TEXT', { condition: '长度<=100' }), 'VARCHAR', '', 0],
    ['range on 10CHAR', m('VARCHAR', 'TEXT', { condition: '长度<=100' }), 'VARCHAR(10 CHAR)', '', 0],
    ['not understood condition', m('VARCHAR', 'TEXT', { condition: '大约' }), 'VARCHAR(1)', '', 0],
  ])('%s', (_label, mapping, sourceType, table, score) => {
    expect(mappingMatchScore(mapping, sourceType, table, '')).toBe(score)
  })
})

describe('resolveMappingTarget', () => {
  it.each([
    ['varchar(20)', m('VARCHAR', 'VARCHAR2'), 'VARCHAR2'],
    ['varchar(20)', m('VARCHAR', 'VARCHAR'), 'VARCHAR(20)'],
    ['numeric(10,2)', m('NUMERIC', 'NUMERIC', { parameters: 'fixed', fixedParameters: '(38,10)' }), 'NUMERIC(38,10)'],
    ['numeric(10,2)', m('NUMERIC', 'NUMERIC(20,0)', { parameters: 'fixed' }), 'NUMERIC(20,0)'],
    ['timestamp(3)', m('TIMESTAMP', 'timestamp with time zone'), 'TIMESTAMP WITH TIME ZONE'],
    ['timestamp(3)', m('TIMESTAMP', 'timestamp(6) with time zone'), 'TIMESTAMP(6) WITH TIME ZONE'],
  ])('%s with %o', (source, mapping, target) => {
    expect(resolveMappingTarget(source, mapping)).toBe(target)
  })
})

describe('mappingsConflict', () => {
  it.each([
    ['overlapping ranges, different targets', m('VARCHAR', 'TEXT', { condition: '长度<=100' }), m('VARCHAR', 'VARCHAR(255)', { condition: '长度>=50' }), true],
    ['disjoint ranges', m('VARCHAR', 'TEXT', { condition: '长度<=100' }), m('VARCHAR', 'VARCHAR(255)', { condition: '长度>100' }), false],
    ['DECIMAL inherit and NUMERIC fixed', m('DECIMAL', 'NUMERIC'), m('NUMERIC', 'NUMERIC(38,10)', { parameters: 'fixed' }), true],
    ['family and full declaration', m('INT', 'BIGINT'), m('INT(11)', 'INTEGER'), false],
    ['same target', m('VARCHAR', 'TEXT'), m('varchar', 'text'), false],
    ['signed and unsigned', m('INT', 'INTEGER', { condition: 'signed' }), m('INT', 'BIGINT', { condition: 'unsigned' }), false],
  ])('%s', (_label, a, b, expected) => {
    expect(mappingsConflict(a, b)).toBe(expected)
    expect(mappingsConflict(b, a)).toBe(expected)
  })
})

describe('groupMappings', () => {
  it('puts bound mappings and full declarations into the special group, keeping order', () => {
    const items = [
      m('INT UNSIGNED', 'BIGINT'),
      m('VARCHAR', 'TEXT', { condition: '长度<=20' }),
      m('TIMESTAMP WITHOUT TIME ZONE []', 'TIMESTAMP'),
      m('VARCHAR(20)', 'VARCHAR(20)'),
      m('INT', 'INTEGER', { column: ' id ' }),
      m('INT', 'INTEGER', { column: '  ' }),
    ]
    const [general, special] = groupMappings(items, (x) => x)
    expect(general.label).toBe('通用规则')
    expect(special.label).toBe('特殊规则')
    expect(general.items.map((x) => items.indexOf(x))).toEqual([1, 5])
    expect(special.items.map((x) => items.indexOf(x))).toEqual([0, 2, 3, 4])
    expect(groupMappings([], (x: RuleMapping) => x).map((g) => g.items.length)).toEqual([0, 0])
  })
})
