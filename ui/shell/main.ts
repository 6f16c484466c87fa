import { mount } from 'svelte';
import '../styles/app.css';
import App from './App.svelte';

const target = document.getElementById('app');
if (!target) throw new Error('Pixorra: the page has no mount point');

export default mount(App, { target });
