"""What the end-to-end tests, the hardening tests, the sound tests and the benchmark share to
drive the built game: `game` (its paths, environment, texts, record files, piped runs and the
test runner), `shared_clock` (the one clock segment of the games under a frozen clock), `tmux`
(a real terminal), `pty` (a pseudo-terminal of its own), `sound` (ALSA devices made of files,
and what the captured sound must hold) and `pipewire` (a desktop's sound server of its own).

The tests import it with PYTHONPATH at tests/, as CTest sets it:
`PYTHONPATH=tests python3 tests/e2e/test_rounds.py build/default/zgadnij data`.
"""
