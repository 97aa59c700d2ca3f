import { describe, expect, it } from 'vitest'
import type { RuleCoverage, RuleMapping } from '@/api/records'
import { buildCoverageRows, coverageKey, coverageRowMatches, mappingSignature, targetDisplay } from '@/pages/rules/coverage'

const m = (sourceType: string, targetType: string, extra: Partial<RuleMapping> = {}): RuleMapping => ({
  id: 'm-' + sourceType,
  sourceType,
  condition: '',
  targetType,
  parameters: 'inherit',
  ...extra,
})

describe('coverageKey', () => {
  it.each([
    ['int(11) unsigned', undefined, 'INTEGER', 'INT'],
    ['timestamp(6) with time zone', undefined, 'TIMESTAMPTZ', 'TIMESTAMP WITH TIME ZONE'],
    ['timestamp without time zone', undefined, 'TIMESTAMP', 'TIMESTAMP'],
    ['timestamp with local time zone', undefined, 'TIMESTAMP WITH LOCAL TIME ZONE', 'TIMESTAMP WITH LOCAL TIME ZONE'],
    ['time with time zone', undefined, 'TIMETZ', 'TIME WITH TIME ZONE'],
    ['character  varying(20) [ ] []', undefined, 'VARCHAR[][]', 'CHARACTER VARYING[][]'],
    ['pg_catalog.numeric(10,2)', undefined, 'NUMERIC', 'PG_CATALOG.NUMERIC'],
    ['mood', 'app', 'APP.MOOD', 'APP.MOOD'],
    ['mood', 'pg_catalog', 'MOOD', 'MOOD'],
    ['other.mood', 'app', 'OTHER.MOOD', 'OTHER.MOOD'],
    ['int zerofill', undefined, 'INTEGER', 'INT'],
  ])('%s in %s', (type, schema, key, label) => {
    expect(coverageKey(type, schema)).toEqual({ key, label })
  })
})

describe('targetDisplay and signatures', () => {
  it.each([
    [m('x', 'NUMERIC', { parameters: 'fixed', fixedParameters: '20,0' }), 'NUMERIC(20,0)'],
    [m('x', 'INT UNSIGNED', { parameters: 'fixed', fixedParameters: '11' }), 'INT(11) UNSIGNED'],
    [m('x', 'timestamp with time zone[]', { parameters: 'fixed', fixedParameters: '3' }), 'timestamp(3) with time zone[]'],
    [m('x', 'VARCHAR(20)', { parameters: 'fixed', fixedParameters: '30' }), 'VARCHAR(20)'],
    [m('x', ' VARCHAR ', { fixedParameters: '30' }), 'VARCHAR'],
  ])('%o shows %s', (mapping, text) => {
    expect(targetDisplay(mapping)).toBe(text)
  })

  it('compares mappings after normalising them', () => {
    expect(mappingSignature(m(' INT ', 'NUMBER(10)', { condition: 'length<=3' }))).toBe(mappingSignature(m('INT', 'NUMBER(10)', { parameters: 'fixed', condition: '长度 ≤ 3' })))
    expect(mappingSignature(m('INT', 'NUMBER(10)'))).not.toBe(mappingSignature(m('INT', 'NUMBER(11)')))
  })
})

describe('buildCoverageRows', () => {
  const report: RuleCoverage = {
    evidenceVersion: '1',
    sourceEngine: 'OceanBase',
    targetEngine: 'openGauss',
    entries: [
      { sourceType: 'int(11) unsigned', sourceStatus: 'supported' },
      { sourceType: 'geometry', sourceStatus: 'catalog-only' },
      { sourceType: 'enum(a)', sourceStatus: 'declaration-rejected' },
      { sourceType: 'mood', sourceStatus: 'supported', catalogSchema: 'app' },
    ],
    recommendations: [m('VARCHAR', 'VARCHAR'), m('int', 'INTEGER'), m('bit', 'NOT NULL'), m('VARCHAR(20)', 'TEXT'), m('SET', 'TEXT')],
    commonTypes: ['INTEGER', 'VARCHAR', 'BIT', 'SET'],
  }

  it('merges entries, common types, mappings, policies and recommendations by key', () => {
    const mine = m('INT', 'NUMBER(10)', { id: 'a' })
    const rows = buildCoverageRows(report, [mine, m('VARCHAR(30)', 'TEXT'), m(' ', 'TEXT')], [{ ...mine }], [
      { sourceType: 'set', note: '待人工确认' },
      { sourceType: 'SET', targetTypes: ['TEXT'], note: 'second' },
    ])
    const byId = Object.fromEntries(rows.map((row) => [row.id, row]))
    expect(rows.map((row) => row.sourceType)).toEqual(['APP.MOOD', 'BIT', 'INT', 'SET', 'VARCHAR'])
    expect(byId.INTEGER).toMatchObject({ sourceType: 'INT', common: true, aliases: ['INT', 'INTEGER'] })
    expect(byId.INTEGER.configured).toEqual([{ mapping: mine, unsaved: false }])
    expect(byId.INTEGER.recommendation?.targetType).toBe('INTEGER')
    expect(byId['APP.MOOD'].common).toBe(false)
    expect(byId.GEOMETRY).toBeUndefined()
    expect(byId.BIT.recommendation).toBeUndefined()
    expect(byId.SET.policy?.note).toBe('待人工确认')
    expect(byId.VARCHAR.recommendation?.targetType).toBe('VARCHAR')
  })

  it('marks edited and new mappings unsaved only when saved mappings are given', () => {
    const saved = [m('INT', 'INTEGER', { id: 'a' })]
    const edited = [m('INT', 'BIGINT', { id: 'a' }), m('TEXT', 'TEXT', { id: 'b' })]
    const flags = (savedMappings?: RuleMapping[]) =>
      buildCoverageRows(report, edited, savedMappings, []).flatMap((row) => row.configured.map((c) => c.unsaved))
    expect(flags(saved)).toEqual([true, true])
    expect(flags(undefined)).toEqual([false, false])
    expect(flags(edited.map((x) => ({ ...x })))).toEqual([false, false])
  })

  it('uses the default common types without a list in the report, ordering numbers numerically', () => {
    const rows = buildCoverageRows({ ...report, entries: [{ sourceType: 'int16', sourceStatus: 'supported' }, { sourceType: 'int2', sourceStatus: 'supported' }], commonTypes: null, recommendations: null }, [], undefined, [])
    expect(rows).toHaveLength(52)
    expect(rows.filter((row) => !row.common).map((row) => row.id)).toEqual(['INT16'])
    const ids = rows.map((row) => row.id)
    expect(ids.indexOf('INT1')).toBeLessThan(ids.indexOf('INT3'))
    expect(ids.indexOf('INT3')).toBeLessThan(ids.indexOf('INT16'))
    expect(rows.filter((row) => coverageRowMatches(row, ' int2 ')).map((row) => row.id)).toEqual(['SMALLINT'])
  })
})
