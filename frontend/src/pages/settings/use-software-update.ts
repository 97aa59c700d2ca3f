// The software-update area of the settings page: the server's update status,
// a staged release, server maintenance and the steps between them. The page
// provides it once, so that entering 常规 can read the status; the update part
// injects it.
import { computed, ref } from 'vue'
import { sharedState } from '../../composables/shared-state'
import { useMessage } from 'naive-ui'
import { errorMessage } from '@/api/client'
import type { DrainStatus, StagedRelease, UpdateStatus } from '@/api/records'
import { fetchUpdateCheck, fetchUpdateStatus, postInstall, postOfflineRelease, requestDrain } from '@/api/endpoints'
import { availableUpdate } from '@/shell/updates'
import { workspaceStore } from '@/store/workspace'
import { submitTask } from '@/tasks/task-client'
import { updateArea } from './settings-view'

export type UpdateStep = 'check' | 'download' | 'offline' | 'install'
export type DrainMethod = 'GET' | 'POST' | 'DELETE'

export function useSoftwareUpdate() {
  const message = useMessage()
  const role = computed(() => workspaceStore.ui.identity?.role ?? '')

  const status = ref<UpdateStatus | null>(null)
  const staged = ref<StagedRelease | null>(null)
  const drain = ref<DrainStatus | null>(null)
  const busyStep = ref<UpdateStep | null>(null)
  const busy = computed(() => busyStep.value !== null)
  const installStarted = ref(false)
  const drainRunning = ref<DrainMethod | null>(null)
  const drainBusy = computed(() => drainRunning.value !== null)
  const manifestFile = ref<File | null>(null)
  const releaseFile = ref<File | null>(null)
  const statusLine = ref('')
  let statusReading = false

  const area = computed(() =>
    updateArea({
      status: status.value,
      offer: availableUpdate.value,
      staged: staged.value,
      role: role.value,
      busy: busy.value,
      installStarted: installStarted.value,
      drain: drain.value,
      drainBusy: drainBusy.value,
      manifestChosen: manifestFile.value !== null,
      releaseChosen: releaseFile.value !== null,
    }),
  )

  async function enterGeneral(): Promise<void> {
    if (!status.value) {
      if (statusReading) return
      statusReading = true
      const answer = await fetchUpdateStatus()
      statusReading = false
      if (!answer.ok) {
        statusLine.value = errorMessage(answer.error, '无法读取更新设置。')
        return
      }
      status.value = answer.value
    }
    if (status.value.serverMaintenance && role.value === 'admin') void changeDrain('GET')
  }

  /** Runs one update step; check, download, offline check and install never overlap. */
  async function updateStep(name: UpdateStep, step: () => Promise<void>): Promise<void> {
    if (busy.value || installStarted.value) return
    busyStep.value = name
    try {
      await step()
    } finally {
      busyStep.value = null
    }
  }

  const checkNow = () =>
    updateStep('check', async () => {
      statusLine.value = ''
      const answer = await fetchUpdateCheck()
      if (!answer.ok) {
        statusLine.value = errorMessage(answer.error, '检查更新失败。')
        return
      }
      status.value = answer.value
      availableUpdate.value = answer.value.available ?? null
      if (!availableUpdate.value) statusLine.value = '当前版本已是最新。'
    })

  const downloadRelease = () =>
    updateStep('download', async () => {
      statusLine.value = '正在准备更新文件…'
      try {
        const task = await submitTask({ kind: 'download_update' }, (update) => {
          if (update.phase) statusLine.value = update.phase
        })
        const result = task.result as StagedRelease | undefined
        if (!result) {
          statusLine.value = task.message || '无法下载更新文件。'
          return
        }
        staged.value = result
        statusLine.value = '更新文件已通过签名及 SHA-256 校验。'
      } catch (error) {
        statusLine.value = errorMessage(error, '无法下载更新文件。')
      }
    })

  const verifyOffline = () =>
    updateStep('offline', async () => {
      const manifest = manifestFile.value
      const release = releaseFile.value
      if (!manifest || !release) return
      statusLine.value = '正在接收并校验离线更新文件…'
      const answer = await postOfflineRelease(manifest, release)
      if (!answer.ok) {
        statusLine.value = errorMessage(answer.error, '离线更新校验失败。')
        return
      }
      staged.value = answer.value
      statusLine.value = '离线更新文件已通过签名及 SHA-256 校验。'
    })

  const install = () =>
    updateStep('install', async () => {
      const release = staged.value
      if (!release) return
      const answer = await postInstall(release.stageId)
      if (!answer.ok) {
        statusLine.value = errorMessage(answer.error, '无法启动更新助手。')
        return
      }
      // Never cleared: the server goes away to be replaced.
      installStarted.value = true
      statusLine.value = '正在退出并替换应用。'
    })

  async function changeDrain(method: DrainMethod): Promise<void> {
    if (drainBusy.value) return
    drainRunning.value = method
    const answer = await requestDrain(method)
    drainRunning.value = null
    if (answer.ok) drain.value = answer.value
    else message.error(errorMessage(answer.error, '无法读取服务器维护状态。'))
  }

  return {
    area,
    busyStep,
    installStarted,
    drainRunning,
    manifestFile,
    releaseFile,
    statusLine,
    enterGeneral,
    checkNow,
    downloadRelease,
    verifyOffline,
    install,
    changeDrain,
  }
}

export type SoftwareUpdate = ReturnType<typeof useSoftwareUpdate>

const shared = sharedState<SoftwareUpdate>('software-update')

/** Creates the update state and hands it to the update part below. */
export function provideSoftwareUpdate(): SoftwareUpdate {
  return shared.provide(useSoftwareUpdate())
}

export const injectSoftwareUpdate = shared.inject
