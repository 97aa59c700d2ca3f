// The connection dialog's state: the form, which connection is being edited,
// focus of invalid fields and the guarded actions that may discard unsaved
// changes. The dialog provides it; the list and the fields inject it.
import { computed, nextTick, ref, useId, watch } from 'vue'
import { sharedState } from '../composables/shared-state'
import { useDialog, useMessage } from 'naive-ui'
import { bracketHost } from '@/lib/connection-strings'
import { workspaceStore } from '@/store/workspace'
import { blankConnection, createConnectionForm, type FieldName } from './connection-form'

export function useConnectionDialog() {
  const store = workspaceStore
  const ui = store.ui
  const dialog = useDialog()
  const message = useMessage()
  const form = createConnectionForm(store)
  const id = useId()

  const passwordIntent = computed(() => ui.connectionIntent === 'password')
  const title = computed(() => (passwordIntent.value ? '填写数据库密码' : '连接管理'))
  const closeLabel = computed(() => (passwordIntent.value ? '关闭密码对话框' : '关闭连接管理'))
  const saved = computed(() => form.base.value.id !== '')
  const isOcean = computed(() => form.fields.engine === 'OceanBase')
  const connections = computed(() => store.state.connections)

  // Locked fields show the target the string describes.
  const shown = computed(() => {
    const target = form.custom.value !== undefined ? form.effectiveTarget.value : undefined
    if (!target) {
      return { host: form.fields.host, port: form.fields.port, username: form.fields.username, database: form.initialDatabase.value }
    }
    return { host: bracketHost(target.host), port: String(target.port), username: target.username, database: target.database }
  })
  const databaseOptions = computed(() => form.databaseChoices.value.map((name) => ({ label: name, value: name })))
  const resultHeading = computed(() => {
    if (form.result.value) return form.result.value.success ? '连接成功' : '连接失败'
    return form.busy.value ? '测试中' : '待测试'
  })

  const inputs: Partial<Record<FieldName | 'password', { focus: () => void } | null>> = {}
  const bind = (name: FieldName | 'password') => (el: unknown) => {
    inputs[name] = el as { focus: () => void } | null
  }

  async function focusField(name: FieldName | 'password'): Promise<void> {
    await nextTick()
    inputs[name]?.focus()
  }

  watch(
    () => ui.connectionOpen,
    (open) => {
      if (open) {
        const record = store.state.connections.find((entry) => entry.id === ui.editingConnectionId)
        form.load(record ?? blankConnection())
      } else {
        form.password.value = ''
      }
    },
    { immediate: true },
  )

  function afterEnter(): void {
    if (passwordIntent.value) void focusField('password')
  }

  let asking = false

  /** Runs the action unless busy; with unsaved changes only after the user agrees. */
  function guarded(action: () => void): void {
    if (form.busy.value || asking) return
    if (!form.unsaved.value) {
      action()
      return
    }
    asking = true
    dialog.warning({
      title: '放弃未保存的修改？',
      content: '这个连接表单有未保存的配置。',
      positiveText: '放弃修改',
      negativeText: '继续编辑',
      onPositiveClick: () => action(),
      onAfterLeave: () => {
        asking = false
      },
    })
  }

  function close(): void {
    ui.connectionOpen = false
  }

  const requestClose = () => guarded(close)

  // The only way the modal itself asks to close is Escape (the mask does not
  // close it); a select's own Escape closes just its menu.
  function onEsc(show: boolean): void {
    if (!show && !form.busy.value) requestClose()
  }

  function choose(connectionId: string): void {
    if (connectionId === form.base.value.id) return
    guarded(() => {
      const record = store.state.connections.find((entry) => entry.id === connectionId)
      if (!record) return
      ui.editingConnectionId = connectionId
      form.load(record)
    })
  }

  function create(): void {
    guarded(() => {
      ui.editingConnectionId = ''
      form.load(blankConnection())
    })
  }

  function copyConnection(): void {
    if (!saved.value) return
    guarded(() => {
      ui.editingConnectionId = ''
      form.copyConnection()
    })
  }

  function removeConnection(): void {
    if (!saved.value || form.busy.value || asking) return
    const name = form.base.value.name
    asking = true
    dialog.warning({
      title: '删除连接？',
      content: `将移除「${name}」的本机连接配置。`,
      positiveText: '删除连接',
      negativeText: '取消',
      onPositiveClick: async () => {
        const failure = await form.remove()
        if (failure !== undefined) {
          message.error(failure)
          return false
        }
        ui.editingConnectionId = ''
        message.success('已删除连接')
        return true
      },
      onAfterLeave: () => {
        asking = false
      },
    })
  }

  const resultSection = ref<HTMLElement | null>(null)
  const bindResult = (el: unknown) => {
    resultSection.value = el as HTMLElement | null
  }

  async function test(): Promise<void> {
    const invalid = await form.test()
    if (invalid) {
      void focusField(invalid.field)
      return
    }
    // The result line sits below the string panel; keep it in sight.
    await nextTick()
    resultSection.value?.scrollIntoView({ block: 'nearest' })
  }

  async function submit(): Promise<void> {
    if (form.busy.value) return
    if (passwordIntent.value) {
      if (form.password.value === '') return
      const outcome = await form.savePassword()
      if ('error' in outcome) message.error(outcome.error)
      else close()
      return
    }
    const outcome = await form.save()
    if ('field' in outcome) void focusField(outcome.field)
    else if ('error' in outcome) message.error(outcome.error)
    else {
      ui.editingConnectionId = outcome.saved.id
      close()
      message.success(`已保存连接「${outcome.saved.name}」`)
    }
  }

  async function copyString(): Promise<void> {
    const invalid = await form.copyString((text) => navigator.clipboard.writeText(text))
    if (invalid) void focusField(invalid.field)
  }

  return {
    ui,
    form,
    id,
    passwordIntent,
    title,
    closeLabel,
    saved,
    isOcean,
    connections,
    shown,
    databaseOptions,
    resultHeading,
    bind,
    afterEnter,
    requestClose,
    onEsc,
    choose,
    create,
    copyConnection,
    removeConnection,
    bindResult,
    test,
    submit,
    copyString,
  }
}

export type ConnectionDialogState = ReturnType<typeof useConnectionDialog>

const shared = sharedState<ConnectionDialogState>('connection-dialog')

export function provideConnectionDialog(): ConnectionDialogState {
  return shared.provide(useConnectionDialog())
}

export const injectConnectionDialog = shared.inject
