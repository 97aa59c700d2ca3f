// The state of the connections dialog: one form, rebuilt each time the
// dialog opens, with its derived target, its checks and the calls of a test,
// a save, a copy and a delete. The component adds confirmations, messages
// and focus.
import { computed, reactive, ref, watch } from 'vue'
import { errorMessage } from '@/api/client'
import { postConnectionTest } from '@/api/endpoints'
import type { Connection, Engine } from '@/api/records'
import {
  bracketHost,
  buildConnectionString,
  parseConnectionString,
  stringForm,
  stringHint,
  type ConnectionTarget,
} from '@/lib/connection-strings'
import { engineDefaults } from '@/lib/engines'
import { deepCopy, makeId } from '@/lib/values'
import type { WorkspaceStore } from '@/store/workspace'

export type FieldName = 'host' | 'port' | 'username' | 'database' | 'connectionString'

export interface TestResult {
  success: boolean
  message: string
  target: string
}

/** The record fields as the form edits them: the port is text. */
export interface FormFields {
  id: string
  name: string
  engine: Engine
  host: string
  port: string
  username: string
  databases: string[]
  version: string
  mode: string
}

export const engineGlyphs: Record<string, string> = { OceanBase: 'OB', KingbaseES: 'KB', openGauss: 'OG' }

export const oceanModes = [
  { label: 'MySQL 模式', value: 'MySQL 兼容' },
  { label: 'Oracle 模式', value: 'Oracle 兼容' },
] as const

export function blankConnection(): Connection {
  const defaults = engineDefaults.KingbaseES
  return {
    id: '',
    name: '',
    engine: 'KingbaseES',
    host: '',
    port: defaults.port,
    username: '',
    databases: [],
    version: defaults.version,
    mode: defaults.mode,
  }
}

function fieldsOf(record: Connection): FormFields {
  return {
    id: record.id,
    name: record.name,
    engine: record.engine,
    host: record.host,
    port: record.port ? String(record.port) : '',
    username: record.username,
    databases: [...(record.databases ?? [])],
    version: record.version,
    mode: record.mode,
  }
}

function signatureOf(fields: FormFields, database: string, custom: string | undefined): string {
  return JSON.stringify([fields, database, custom ?? null])
}

const distinct = (...lists: (readonly string[])[]) => [...new Set(lists.flat().filter((name) => name !== ''))]

/** host:port with an IPv6 host in brackets. */
export const hostPortText = (target: ConnectionTarget) => `${bracketHost(target.host)}:${target.port}`

function targetText(target: ConnectionTarget, database: string): string {
  return `${hostPortText(target)} / ${database || '未指定初始数据库'}`
}

export type Invalid = { field: FieldName }

export function createConnectionForm(store: WorkspaceStore) {
  const base = ref<Connection>(blankConnection())
  const fields = reactive<FormFields>(fieldsOf(base.value))
  const initialDatabase = ref('')
  const password = ref('')
  const custom = ref<string | undefined>(undefined)
  const discovered = ref<string[]>([])
  const errors = reactive<Partial<Record<FieldName, string>>>({})
  const result = ref<TestResult | null>(null)
  const copyFeedback = ref('')
  const busy = ref(false)
  const panelOpen = ref(false)
  const savedSignature = ref('')

  const form = computed(() => stringForm(fields.engine, fields.mode))
  const hint = computed(() => stringHint(fields.engine, form.value))

  const formTarget = computed<ConnectionTarget>(() => {
    const host = fields.host.trim()
    const port = fields.port.trim()
    return {
      host: host.startsWith('[') && host.endsWith(']') ? host.slice(1, -1) : host,
      port: /^\d+$/.test(port) ? Number(port) : 0,
      username: fields.username.trim(),
      database: initialDatabase.value.trim(),
    }
  })
  const parsed = computed(() =>
    custom.value === undefined ? undefined : parseConnectionString(fields.engine, form.value, custom.value),
  )
  const effectiveTarget = computed<ConnectionTarget | undefined>(() => {
    if (parsed.value === undefined) return formTarget.value
    return parsed.value.ok ? parsed.value.target : undefined
  })
  const generated = computed(() => buildConnectionString(fields.engine, form.value, formTarget.value))
  const stringValue = computed(() => custom.value ?? generated.value)
  const locked = computed(() => busy.value || custom.value !== undefined)

  const sameEndpoint = (target: ConnectionTarget | undefined, record: Connection) =>
    target !== undefined &&
    fields.engine === record.engine &&
    fields.mode === record.mode &&
    target.host === record.host &&
    target.port === record.port &&
    target.username === record.username
  const knownDatabases = computed(() => (sameEndpoint(effectiveTarget.value, base.value) ? base.value.databases ?? [] : []))
  const databaseChoices = computed(() =>
    distinct(knownDatabases.value, discovered.value, effectiveTarget.value ? [effectiveTarget.value.database] : []),
  )
  const unsaved = computed(
    () => signatureOf(fields, initialDatabase.value, custom.value) !== savedSignature.value || password.value !== '',
  )

  // Synchronous, so that what an action sets right after a change (a copy's
  // feedback) is not wiped by the change itself.
  watch(
    () => [JSON.stringify(formTarget.value), custom.value, password.value, fields.engine, fields.mode],
    () => {
      result.value = null
      copyFeedback.value = ''
    },
    { flush: 'sync' },
  )
  watch(
    () => {
      const target = effectiveTarget.value
      return JSON.stringify([target?.host, target?.port, target?.username, fields.engine, fields.mode])
    },
    () => {
      discovered.value = []
    },
    { flush: 'sync' },
  )

  function clearErrors(): void {
    for (const key of Object.keys(errors) as FieldName[]) delete errors[key]
  }

  /** Rebuilds the form from a record; `signatureFrom` is the record that counts as saved. */
  function load(record: Connection, signatureFrom: Connection = record): void {
    base.value = deepCopy(record)
    Object.assign(fields, fieldsOf(record))
    initialDatabase.value = record.defaultDatabase ?? ''
    custom.value = record.connectionString ? record.connectionString : undefined
    password.value = ''
    discovered.value = []
    clearErrors()
    result.value = null
    copyFeedback.value = ''
    panelOpen.value = false
    savedSignature.value = signatureOf(
      fieldsOf(signatureFrom),
      signatureFrom.defaultDatabase ?? '',
      signatureFrom.connectionString ? signatureFrom.connectionString : undefined,
    )
  }

  function setField(name: 'name' | 'host' | 'port' | 'username', value: string): void {
    fields[name] = value
    if (name !== 'name') delete errors[name]
  }

  function setDatabase(value: string): void {
    initialDatabase.value = value
    delete errors.database
  }

  function setCustom(value: string): void {
    custom.value = value
    delete errors.connectionString
  }

  function changeEngine(engine: Engine): void {
    if (engine === fields.engine) return
    const before = engineDefaults[fields.engine as Engine]
    const after = engineDefaults[engine]
    if (fields.port.trim() === String(before?.port)) fields.port = String(after.port)
    fields.engine = engine
    fields.version = after.version
    fields.mode = after.mode
    initialDatabase.value = ''
  }

  function editString(): void {
    custom.value = generated.value
    clearErrors()
  }

  function resetString(): void {
    const outcome = parsed.value
    if (outcome?.ok) {
      fields.host = outcome.target.host
      fields.port = String(outcome.target.port)
      fields.username = outcome.target.username
      initialDatabase.value = outcome.target.database
      if (outcome.password !== undefined) password.value = outcome.password
    }
    custom.value = undefined
    delete errors.connectionString
  }

  /** A parsed custom string is kept in its password-free form; its password moves to the field. */
  function sanitize(): void {
    const outcome = parsed.value
    if (!outcome?.ok) return
    if (outcome.password !== undefined) password.value = outcome.password
    custom.value = outcome.sanitized
  }

  async function copyString(write: (text: string) => Promise<void>): Promise<Invalid | undefined> {
    if (parsed.value && !parsed.value.ok) {
      errors.connectionString = parsed.value.error
      panelOpen.value = true
      return { field: 'connectionString' }
    }
    sanitize()
    try {
      await write(stringValue.value)
      copyFeedback.value = '已复制连接字符串'
    } catch {
      copyFeedback.value = '无法访问剪贴板，可选中字符串手动复制。'
    }
    return undefined
  }

  /** The checks before a test and a save; the first invalid input, or none. */
  function validate(): Invalid | undefined {
    clearErrors()
    if (parsed.value && !parsed.value.ok) {
      errors.connectionString = parsed.value.error
      panelOpen.value = true
      return { field: 'connectionString' }
    }
    const target = effectiveTarget.value!
    const found: [FieldName, string][] = []
    if (target.host === '') found.push(['host', '请输入主机地址'])
    if (!Number.isInteger(target.port) || target.port < 1 || target.port > 65535) found.push(['port', '请输入 1–65535 的端口'])
    if (target.username === '') found.push(['username', '请输入用户名'])
    if (found.length === 0) return undefined
    if (custom.value !== undefined) {
      errors.connectionString = found[0]![1]
      panelOpen.value = true
      return { field: 'connectionString' }
    }
    for (const [field, message] of found) errors[field] = message
    return { field: found[0]![0] }
  }

  function record(target: ConnectionTarget): Connection {
    const connection: Connection = {
      id: fields.id,
      name: fields.name,
      engine: fields.engine,
      host: target.host,
      port: target.port,
      username: target.username,
      databases: [...fields.databases],
      defaultDatabase: target.database,
      version: fields.version,
      mode: fields.mode,
    }
    if (custom.value !== undefined) connection.connectionString = custom.value
    return connection
  }

  /** Sanitizes and checks; the target and password of the action, or the first invalid input. */
  function prepare(): { target: ConnectionTarget; password: string } | Invalid {
    sanitize()
    const invalid = validate()
    if (invalid) return invalid
    return { target: effectiveTarget.value!, password: password.value }
  }

  async function test(): Promise<Invalid | undefined> {
    if (busy.value) return undefined
    const prepared = prepare()
    if ('field' in prepared) return prepared
    const { target } = prepared
    busy.value = true
    try {
      const outcome = await postConnectionTest(record(target), prepared.password, target.database)
      if (outcome.ok) {
        const answer = outcome.value
        discovered.value = distinct(answer.databases ?? [])
        fields.version = answer.version
        result.value = {
          success: true,
          message: `连接成功 · ${answer.version}` + (answer.mode ? ` · ${answer.mode}` : ''),
          target: targetText(target, answer.database),
        }
      } else {
        discovered.value = []
        result.value = { success: false, message: errorMessage(outcome.error, '连接失败。'), target: targetText(target, target.database) }
      }
    } finally {
      busy.value = false
    }
    return undefined
  }

  type SaveOutcome = { saved: Connection } | { error: string } | Invalid

  async function save(): Promise<SaveOutcome> {
    const prepared = prepare()
    if ('field' in prepared) return prepared
    const { target } = prepared
    const connection = record(target)
    connection.id = fields.id || makeId('connection')
    connection.name =
      fields.name.trim() || `${fields.engine} · ${target.database ? `${target.database} @ ` : ''}${hostPortText(target)}`
    connection.databases = distinct([target.database], knownDatabases.value, discovered.value)
    busy.value = true
    try {
      const saved = await store.saveConnection(connection, prepared.password, target.database)
      load(saved)
      return { saved }
    } catch (error) {
      return { error: errorMessage(error, '无法保存连接。') }
    } finally {
      busy.value = false
    }
  }

  /** The password prompt: the stored record, unchanged, with the typed password. */
  async function savePassword(): Promise<{ saved: Connection } | { error: string }> {
    busy.value = true
    try {
      const stored = deepCopy(base.value)
      const saved = await store.saveConnection(stored, password.value, stored.defaultDatabase ?? '')
      return { saved }
    } catch (error) {
      return { error: errorMessage(error, '无法保存连接。') }
    } finally {
      busy.value = false
    }
  }

  function copyConnection(): void {
    const copy = { ...deepCopy(base.value), id: '', name: `${base.value.name} 副本` }
    load(copy, blankConnection())
  }

  async function remove(): Promise<string | undefined> {
    busy.value = true
    try {
      await store.removeConnection(base.value.id)
      load(blankConnection())
      return undefined
    } catch (error) {
      return errorMessage(error, '无法删除连接。')
    } finally {
      busy.value = false
    }
  }

  return {
    base,
    fields,
    initialDatabase,
    password,
    custom,
    discovered,
    errors,
    result,
    copyFeedback,
    busy,
    panelOpen,
    form,
    hint,
    formTarget,
    parsed,
    effectiveTarget,
    stringValue,
    locked,
    knownDatabases,
    databaseChoices,
    unsaved,
    load,
    setField,
    setDatabase,
    setCustom,
    changeEngine,
    editString,
    resetString,
    copyString,
    validate,
    test,
    save,
    savePassword,
    copyConnection,
    remove,
  }
}

export type ConnectionForm = ReturnType<typeof createConnectionForm>
