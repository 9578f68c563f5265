# shellcheck shell=bash
# A throw-away PostgreSQL server for the measuring scripts, sourced by them:
# its data and its unix socket in the folder FOLDER, no TCP, no fsync. As
# root the server runs as the user postgres, who is given the folder.
# SCRATCH_POSTGRES_OPTIONS: more server options for start, e.g.
# "-c shared_preload_libraries=pg_stat_statements" to see where its time goes.
pgbin=/usr/lib/postgresql/15/bin
as_server=()

scratch_postgres_folder() { # FOLDER: give it to the server's user
  if ((EUID == 0)); then
    chown postgres: "$1"
    as_server=(runuser -u postgres --)
  fi
}
scratch_postgres_init() { # FOLDER
  "${as_server[@]}" "$pgbin/initdb" -D "$1/data" -A trust --no-sync -U postgres -E UTF8 --locale=C.UTF-8 >/dev/null
}
scratch_postgres_start() { # FOLDER PORT
  "${as_server[@]}" "$pgbin/pg_ctl" -D "$1/data" -l "$1/server.log" -w \
    -o "-k $1 -p $2 -c listen_addresses='' -c fsync=off ${SCRATCH_POSTGRES_OPTIONS:-}" start >/dev/null
}
scratch_postgres_stop() { # FOLDER MODE (immediate, fast)
  "${as_server[@]}" "$pgbin/pg_ctl" -D "$1/data" -m "$2" -w stop >/dev/null 2>&1 || true
}
