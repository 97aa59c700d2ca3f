import { createApp } from 'vue'
import App from './App.vue'
import logoUrl from './assets/logo.svg'
import './styles/tokens.css'
import './styles/base.css'

const icon = document.createElement('link')
icon.rel = 'icon'
icon.type = 'image/svg+xml'
icon.setAttribute('sizes', 'any')
icon.href = logoUrl
document.head.append(icon)

createApp(App).mount('#app')
