import { ref, watch, type Ref } from 'vue'

/** Copying and downloading the SQL preview; the copy note is the focused table's only. */
export function useSqlCopy(name: Ref<string>, text: () => string) {
  const copied = ref('')
  let copiedTimer: ReturnType<typeof setTimeout> | undefined
  watch(name, () => {
    clearTimeout(copiedTimer)
    copied.value = ''
  })

  async function copy(): Promise<void> {
    try {
      await navigator.clipboard.writeText(text())
      copied.value = '已复制'
    } catch {
      copied.value = '无法自动复制，请选中 SQL 后复制'
    }
    clearTimeout(copiedTimer)
    copiedTimer = setTimeout(() => (copied.value = ''), 1800)
  }

  function download(): void {
    const blob = new Blob([text()], { type: 'text/plain;charset=utf-8' })
    const url = URL.createObjectURL(blob)
    const link = document.createElement('a')
    link.href = url
    link.download = `${name.value || 'velk'}-preview.sql`
    link.click()
    setTimeout(() => URL.revokeObjectURL(url), 0)
  }

  return { copied, copy, download }
}
