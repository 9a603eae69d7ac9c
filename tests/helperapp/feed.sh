# The release feed that corbel-helper's end-to-end test and demo serve.
# Needs tests/lab/lab.sh (lab_wait, LAB_BG_PIDS).

# feed_serve FOLDER BUILD LIFETIME: FOLDER/feed/software/updates/corbel.xml
# offers a release one minor version past BUILD's own (NEWER, OWN) and this
# build's own; FOLDER/feed is served on 127.0.0.1 by feed_server.py for at
# most LIFETIME seconds (its log FOLDER/server.log). Sets PORT and FEED_URL;
# fails when the server does not start within 20 s.
feed_serve() {
    local folder=$1 build=$2 lifetime=$3 major minor
    OWN=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
    IFS=. read -r major minor _ <<< "$OWN"
    NEWER="$major.$((minor + 1)).0"
    mkdir -p "$folder/feed/software/updates"
    cat > "$folder/feed/software/updates/corbel.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0">
  <channel>
    <title>Corbel releases</title>
    <item>
      <title>Corbel kit $NEWER</title>
      <description>Corbel Helper shows when the status last changed.
The monitor keeps its sort order across restarts.
partweave: -u also writes the start sector of FAT32 boot sectors on 4K disks.
&lt;b&gt;Markup in a feed is shown as written.&lt;/b&gt;</description>
      <enclosure url="https://updates.example/software/corbel-kit-$NEWER.tar.gz"
                 version="$NEWER" length="8830123" type="application/gzip"/>
    </item>
    <item>
      <title>Corbel kit $OWN</title>
      <description>This build.</description>
      <enclosure url="https://updates.example/software/corbel-kit-$OWN.tar.gz" version="$OWN"/>
    </item>
  </channel>
</rss>
XML
    python3 "$(dirname "${BASH_SOURCE[0]}")/feed_server.py" --root "$folder/feed" \
        --lifetime "$lifetime" > "$folder/server.log" 2>&1 &
    LAB_BG_PIDS+=("$!")
    lab_wait 20 grep -qs '^port ' "$folder/server.log" || return 1
    PORT=$(awk '/^port /{print $2; exit}' "$folder/server.log")
    FEED_URL=http://127.0.0.1:$PORT/software/updates/corbel.xml
}
