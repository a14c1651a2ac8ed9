# The Debian packages the project needs; sourced by scripts/test and scripts/run.
QX_PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache clang libclang-rt-14-dev lld
  libsqlite3-dev sqlite3 nlohmann-json3-dev libcurl4-openssl-dev libssl-dev openssl
  libxml2-dev libplist-dev libicu-dev media-types
  libpng-dev libjpeg62-turbo-dev libgif-dev libwebp-dev libheif-dev libtiff-dev
  qt6-base-dev qt6-pdf-dev qt6-image-formats-plugins qt6-translations-l10n fonts-noto-cjk fonts-noto-color-emoji
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  mosquitto mosquitto-clients libmosquitto-dev liblzma-dev xvfb xdotool x11-xserver-utils locales
)

# Installs the packages that are missing; runs apt-get update only when something is.
qx_install_packages() {
  local missing=()
  for p in "${QX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    local SUDO=""
    [[ $(id -u) -ne 0 ]] && SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# Generates de_DE.UTF-8 (a comma-decimal locale the number tests run under) when it is missing.
qx_generate_locales() {
  locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' && return 0
  local SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO="sudo"
  $SUDO sed -i 's/^# *\(de_DE.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
}
