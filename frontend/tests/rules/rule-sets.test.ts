import { describe, expect, it } from 'vitest'
import type { RuleMapping, RuleSet } from '@/api/records'
import {
  hasDuplicateName,
  holdsOnlyBlankMapping,
  normalizeDeclaration,
  normalizeMapping,
  parseRuleSetFile,
  ruleSetFileContent,
  ruleSetFileName,
  splitDeclaration,
  uniqueRuleSetName,
  validateMapping,
  validateRuleSet,
} from '@/pages/rules/rule-sets'

const m = (sourceType: string, targetType: string, extra: Partial<RuleMapping> = {}): RuleMapping => ({
  id: 'm',
  sourceType,
  condition: '',
  targetType,
  parameters: 'inherit',
  ...extra,
})

const set = (mappings: RuleMapping[], extra: Partial<RuleSet> = {}): RuleSet => ({
  id: 'rule-1',
  name: '订单',
  sourceEngine: 'OceanBase',
  targetEngine: 'openGauss',
  builtIn: false,
  sourceVersion: '',
  targetVersion: '',
  mode: '',
  mappings,
  ...extra,
})

describe('declarations', () => {
  it.each([
    [' numeric ( 10 , 2 ) ', 'NUMERIC(10,2)'],
    ['int(11)unsigned', 'INT(11) UNSIGNED'],
    ['varchar(10   char)', 'VARCHAR(10 CHAR)'],
  ])('normalizes %s', (text, expected) => {
    expect(normalizeDeclaration(text)).toBe(expected)
  })

  it.each([
    ['TIMESTAMP(6) WITH TIME ZONE', 'TIMESTAMP WITH TIME ZONE', '6'],
    ['NUMERIC(10,2)', 'NUMERIC', '10,2'],
    ['VARCHAR(10 CHAR)', 'VARCHAR(10 CHAR)', ''],
    ['TEXT', 'TEXT', ''],
  ])('splits %s', (text, base, parameters) => {
    expect(splitDeclaration(text)).toEqual({ base, parameters })
  })
})

describe('normalizeMapping', () => {
  it('keeps fixed parameters only where they apply and drops empty optional members', () => {
    expect(normalizeMapping(m(' NUMBER ', 'NUMERIC', { parameters: 'fixed', fixedParameters: ' 18 , 4 ', note: ' ', table: '' }))).toEqual(
      m('NUMBER', 'NUMERIC', { parameters: 'fixed', fixedParameters: '18 , 4' }),
    )
    expect(normalizeMapping(m('NUMBER', 'NUMERIC(18,4)', { fixedParameters: '2' }))).toEqual(m('NUMBER', 'NUMERIC(18,4)', { parameters: 'fixed' }))
    expect(normalizeMapping(m('NUMBER', 'NUMERIC', { fixedParameters: '2', note: ' why ' }))).toEqual(m('NUMBER', 'NUMERIC', { note: 'why' }))
  })

  it('recognises a draft that holds only a blank mapping', () => {
    expect(holdsOnlyBlankMapping(set([m(' ', '', { note: '  ' })]))).toBe(true)
    expect(holdsOnlyBlankMapping(set([m('', '', { parameters: 'fixed' })]))).toBe(false)
    expect(holdsOnlyBlankMapping(set([m('', '', { column: 'x' })]))).toBe(false)
    expect(holdsOnlyBlankMapping(set([m('', ''), m('', '')]))).toBe(false)
  })
})

describe('validateMapping', () => {
  it.each([
    ['valid', m('VARCHAR', 'varchar(10 char)'), ''],
    ['valid fixed', m('NUMBER', 'NUMERIC', { parameters: 'fixed', fixedParameters: ' 18 , 4 ' }), ''],
    ['valid suffix', m('INT UNSIGNED', 'int(11) unsigned zerofill'), ''],
    ['valid prefix', m('DATE', 'pg_catalog.date'), ''],
    ['valid long name', m('BLOB', 'long raw'), ''],
    ['blank source', m(' ', 'TEXT'), '请输入源类型。'],
    ['odd condition', m('VARCHAR', 'TEXT', { condition: '很长' }), '适用条件可留空，或填写有符号、无符号、长度或精度比较，例如 长度<=128。'],
    ['zero char length', m('VARCHAR', 'VARCHAR(0 CHAR)'), '类型长度或精度需要大于零。'],
    ['scale above precision', m('NUMBER', 'NUMERIC(5,6)'), '请检查固定参数和小数位。'],
    ['zero precision', m('NUMBER', 'NUMERIC(0)'), '类型长度或精度需要大于零。'],
    ['zero fixed precision', m('NUMBER', 'DECIMAL', { parameters: 'fixed', fixedParameters: '0' }), '类型长度或精度需要大于零。'],
    ['zero bits are fine', m('BIT', 'BIT(0)'), ''],
    ['reserved word', m('INT', 'INT NOT NULL'), '请填写有效的目标类型声明。'],
    ['reserved word as the name', m('INT', 'null'), '请填写有效的目标类型声明。'],
    ['quoted list', m('ENUM', "ENUM('a')"), '请填写有效的目标类型声明。'],
    ['empty target', m('INT', ''), '请填写有效的目标类型声明。'],
    ['bound', m('INT', 'INTEGER', { table: 't' }), '限定了表或字段。请删除该映射，或按源类型和适用条件重新配置。'],
    ['fixed letters', m('NUMBER', 'NUMERIC', { parameters: 'fixed', fixedParameters: 'p,s' }), '固定参数使用数字，精度与小数位以逗号分隔。'],
    ['parameters twice', m('NUMBER', 'NUMERIC(10)', { parameters: 'fixed', fixedParameters: '10' }), '目标类型和固定参数请只在一处填写参数。'],
    ['unsafe number', m('NUMBER', 'NUMERIC(9007199254740992)'), '请检查固定参数和小数位。'],
  ])('%s', (_label, mapping, message) => {
    expect(validateMapping(mapping)).toBe(message)
  })
})

describe('validateRuleSet', () => {
  it.each([
    ['blank name', set([m('INT', 'INTEGER')], { name: '  ' }), { message: '请输入规则集名称。', rows: [] }],
    ['one engine', set([m('INT', 'INTEGER')], { targetEngine: 'OceanBase' }), { message: '请选择两个不同的数据库类型。', rows: [] }],
    ['no mappings', set([]), { message: '请添加至少一条字段映射。', rows: [] }],
    ['null mappings', set([], { mappings: null }), { message: '请添加至少一条字段映射。', rows: [] }],
    ['bad mapping', set([m('INT', 'INTEGER'), m('', 'TEXT')]), { message: '第 2 条映射：请输入源类型。', rows: [2] }],
    [
      'identical mappings',
      set([m('VARCHAR', 'TEXT'), m('varchar', 'text')]),
      { message: '第 1 条和第 2 条映射冲突，请调整源类型、适用条件或目标类型。', rows: [1, 2] },
    ],
    [
      'overlapping ranges',
      set([m('INT', 'INTEGER'), m('VARCHAR', 'TEXT', { condition: '长度<=100' }), m('VARCHAR', 'VARCHAR(255)', { condition: '长度>=50' })]),
      { message: '第 2 条和第 3 条映射冲突，请调整源类型、适用条件或目标类型。', rows: [2, 3] },
    ],
    ['disjoint ranges', set([m('VARCHAR', 'TEXT', { condition: '长度<=100' }), m('VARCHAR', 'VARCHAR(255)', { condition: '长度>100' })]), undefined],
    ['same range written twice', set([m('VARCHAR', 'TEXT', { condition: '长度<=100' }), m('VARCHAR', 'TEXT', { condition: 'length<=100' })]), { message: '第 1 条和第 2 条映射冲突，请调整源类型、适用条件或目标类型。', rows: [1, 2] }],
    ['family and full declaration', set([m('INT', 'BIGINT'), m('INT(11)', 'INTEGER')]), undefined],
  ])('%s', (_label, value, expected) => {
    expect(validateRuleSet(value)).toEqual(expected)
  })
})

describe('names', () => {
  const sets = [
    set([], { id: 'a', name: '订单' }),
    set([], { id: 'b', name: '订单（2）' }),
    set([], { id: 'c', name: '订单（3）', targetEngine: 'KingbaseES' }),
  ]

  it('takes the first free "（n）" in the direction', () => {
    expect(uniqueRuleSetName(sets, '订单', 'OceanBase', 'openGauss')).toBe('订单（3）')
    expect(uniqueRuleSetName(sets, '订单', 'OceanBase', 'KingbaseES')).toBe('订单')
    expect(uniqueRuleSetName(sets, '客户', 'OceanBase', 'openGauss')).toBe('客户')
    expect(uniqueRuleSetName(sets, ' 订单', 'OceanBase', 'openGauss')).toBe(' 订单')
  })

  it('finds a duplicate by the trimmed name in the same direction only', () => {
    expect(hasDuplicateName(sets, set([], { id: 'x', name: ' 订单 ' }))).toBe(true)
    expect(hasDuplicateName(sets, set([], { id: 'a', name: '订单' }))).toBe(false)
    expect(hasDuplicateName(sets, set([], { id: 'x', name: '订单', sourceEngine: 'KingbaseES' }))).toBe(false)
  })
})

describe('rule-set files', () => {
  const builtIn = set([m('INT', 'INTEGER', { id: 'keep' })], {
    id: 'builtin-ob-og',
    builtIn: true,
    description: '内置',
    commonTypePolicies: [{ sourceType: 'SET', note: '按源声明转换' }],
  })

  it('writes the set as the store holds it and reads it back as a new user draft', () => {
    const content = ruleSetFileContent(builtIn)
    expect(Object.keys(content)).toEqual(['format', 'formatVersion', 'ruleSet'])
    expect(content.ruleSet).toBe(builtIn)
    const draft = parseRuleSetFile(JSON.parse(JSON.stringify(content, null, 2)))
    expect(draft.id).toMatch(/^rule/)
    expect(draft.id).not.toBe(builtIn.id)
    expect(draft.builtIn).toBe(false)
    expect(draft).not.toHaveProperty('commonTypePolicies')
    expect(draft.description).toBe('内置')
    expect(draft.mappings![0].id).toMatch(/^mapping/)
    expect({ ...draft.mappings![0], id: 'keep' }).toEqual(builtIn.mappings![0])
  })

  it('reads a bare set and one with "version", trimming values and dropping empty ones', () => {
    const bare = parseRuleSetFile({
      name: ' 订单 ',
      sourceEngine: 'KingbaseES',
      targetEngine: 'openGauss',
      mode: ' A ',
      description: ' ',
      mappings: [{ sourceType: ' int ', parameters: 'fixed', fixedParameters: ' ', table: 't', unknown: 1 }],
    })
    expect(bare).toMatchObject({ name: '订单', mode: 'A', sourceVersion: '', builtIn: false })
    expect(bare).not.toHaveProperty('description')
    expect(bare.mappings![0]).toMatchObject({ sourceType: 'int', condition: '', targetType: '', parameters: 'fixed', table: 't' })
    expect(bare.mappings![0]).not.toHaveProperty('fixedParameters')
    expect(validateRuleSet(bare)?.message).toBe('第 1 条映射：请填写有效的目标类型声明。')
    expect(parseRuleSetFile({ format: 'velk.rule-set', version: 1, ruleSet: { ...bare } }).name).toBe('订单')
  })

  const good = { name: 'x', sourceEngine: 'OceanBase', targetEngine: 'openGauss', mappings: [{ parameters: 'inherit' }] }
  it.each([
    ['an array', [], 'JSON 中应包含规则集对象。'],
    ['null', null, 'JSON 中应包含规则集对象。'],
    ['version 2', { format: 'velk.rule-set', formatVersion: 2, ruleSet: good }, '不支持此规则文件格式。'],
    ['version as text', { format: 'velk.rule-set', formatVersion: '1', ruleSet: good }, '不支持此规则文件格式。'],
    ['another format', { format: 'other', formatVersion: 1, ruleSet: good }, '不支持此规则文件格式。'],
    ['no ruleSet', { format: 'velk.rule-set', formatVersion: 1 }, 'JSON 中应包含规则集对象。'],
    ['no mappings', { ...good, mappings: {} }, 'JSON 中缺少字段映射列表。'],
    ['mapping not an object', { ...good, mappings: ['INT'] }, 'JSON 中应包含规则集对象。'],
    ['Inherit', { ...good, mappings: [{ parameters: 'Inherit' }] }, '参数策略应为继承或固定。'],
    ['null note', { ...good, mappings: [{ parameters: 'inherit', note: null }] }, '规则集字段格式有误：note'],
    ['numeric source', { ...good, mappings: [{ parameters: 'inherit', sourceType: 1 }] }, '规则集字段格式有误：sourceType'],
    ['missing name', { ...good, name: undefined }, '规则集字段格式有误：name'],
    ['blank name', { ...good, name: ' ' }, '规则集字段格式有误：name'],
    ['engine in lower case', { ...good, sourceEngine: 'oceanbase' }, '规则集中的数据库类型不受支持。'],
    ['numeric mode', { ...good, mode: 3 }, '规则集字段格式有误：mode'],
  ])('refuses %s', (_label, value, message) => {
    expect(() => parseRuleSetFile(JSON.parse(JSON.stringify(value)))).toThrow(message)
  })

  it.each([
    ['a/b', 'a-b.json'],
    ['///', '---.json'],
    ['  ', 'velk-rules.json'],
    ['x<>:"\\|?*y', 'x--------y.json'],
  ])('names the file of %s', (name, file) => {
    expect(ruleSetFileName(name)).toBe(file)
  })
})
