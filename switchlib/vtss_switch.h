/*
 * The switch library as the programs see it: the operations of
 * libvtss_switch.so that they call and the records they exchange with it.
 *
 * This is the one place to adapt when building for a real switch: replace
 * these declarations with the chip maker's SDK headers.  Only port_conf_t
 * (all of it) and the field offsets checked below are fixed by the
 * programs; every other layout and number here is this project's own and
 * is what the simulated switch implements.
 *
 * Every record uses fixed-width fields only, so the simulator can keep them
 * in a file shared between a 32-bit mipsel process and a 64-bit host one.
 */
#ifndef SWITCHLIB_VTSS_SWITCH_H
#define SWITCHLIB_VTSS_SWITCH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* 0 is success; any other value is a failure code. */
typedef int32_t vtss_rc;

/* The programs always pass a null instance. */
typedef struct vtss_state_s *vtss_inst_t;

/* Port index, 0 to 25 (port number minus one). */
typedef uint32_t vtss_port_no_t;
typedef uint16_t vtss_vid_t;
typedef uint32_t vtss_chip_no_t;
typedef uint32_t vtss_gpio_no_t;
typedef uint32_t vtss_ace_id_t;

#define VTSS_PORT_COUNT 26
#define VTSS_VID_MAX 4095

/* Port speed numbering, shared by port_conf_t and the port status. */
#define VTSS_SPEED_UNDEFINED 0
#define VTSS_SPEED_10M 1
#define VTSS_SPEED_100M 2
#define VTSS_SPEED_1G 3
#define VTSS_SPEED_2500M 4
#define VTSS_SPEED_5G 5
#define VTSS_SPEED_10G 6

/* ---- port status ---------------------------------------------------- */
typedef struct {
    uint8_t link;      /* 1: link up */
    uint8_t link_down; /* 1: link went down since the last read */
    uint8_t reserved[2];
    int32_t speed; /* VTSS_SPEED_* */
    uint8_t fdx;   /* 1: full duplex */
    uint8_t remote_fault;
    uint8_t aneg_complete;
    uint8_t reserved2;
} vtss_port_status_t;

/* ---- vendor port configuration -------------------------------------- */
#define VTSS_PORT_INTERFACE_NO_CONNECTION 0
#define VTSS_PORT_INTERFACE_SGMII 5
#define VTSS_PORT_INTERFACE_SERDES 7
#define VTSS_PORT_INTERFACE_QSGMII 8
#define VTSS_PORT_INTERFACE_SFI 9

#define VTSS_PORT_MAX_TAGS_NONE 0
#define VTSS_PORT_MAX_TAGS_ONE 1
#define VTSS_PORT_MAX_TAGS_TWO 2

typedef struct {
    int32_t if_type;  /* VTSS_PORT_INTERFACE_*; must stay first */
    int32_t max_tags; /* VTSS_PORT_MAX_TAGS_* */
    int32_t speed;    /* VTSS_SPEED_* */
    uint8_t fdx;
    uint8_t flow_control;
    uint8_t power_down; /* 1: port disabled */
    uint8_t reserved;
    uint32_t max_frame_length;
} vtss_port_conf_t;

/* ---- VLAN port configuration ---------------------------------------- */
#define VTSS_VLAN_PORT_TYPE_UNAWARE 0
#define VTSS_VLAN_PORT_TYPE_C 1
#define VTSS_VLAN_PORT_TYPE_S 2

#define VTSS_VLAN_FRAME_ALL 0
#define VTSS_VLAN_FRAME_TAGGED 1
#define VTSS_VLAN_FRAME_UNTAGGED 2

#define VTSS_VID_ALL 0x1000 /* untagged_vid: every frame leaves untagged */

typedef struct {
    int32_t port_type; /* VTSS_VLAN_PORT_TYPE_* */
    vtss_vid_t pvid;
    vtss_vid_t untagged_vid;
    int32_t frame_type; /* VTSS_VLAN_FRAME_* */
    uint8_t ingress_filter;
    uint8_t reserved[3];
} vtss_vlan_port_conf_t;

/* ---- QoS port configuration ----------------------------------------- */
#define VTSS_BITRATE_DISABLED 0xFFFFFFFFu

typedef struct {
    uint32_t default_prio;
    uint32_t policer_rate;      /* ingress limit, kbit/s; offset 4 */
    uint8_t policer_frame_rate; /* offset 8 */
    uint8_t policer_fc;         /* offset 9 */
    uint8_t policer_enable;     /* offset 10 */
    uint8_t reserved0;
    uint32_t dscp_mode;
    uint8_t pcp_map[64];  /* offsets 16 to 79 */
    uint32_t shaper_rate; /* egress limit, kbit/s; offset 80 */
} vtss_qos_port_conf_t;

/* ---- PHY ------------------------------------------------------------ */
#define VTSS_PHY_MODE_ANEG 0
#define VTSS_PHY_MODE_FORCED 1
#define VTSS_PHY_MODE_POWER_DOWN 2

typedef struct {
    int32_t mode;         /* VTSS_PHY_MODE_* */
    int32_t forced_speed; /* VTSS_SPEED_* */
    uint8_t forced_fdx;
    uint8_t aneg_symmetric_pause;
    uint8_t aneg_asymmetric_pause;
    uint8_t reserved;
    uint32_t aneg_advertise;
    uint32_t aneg_1000;
    int32_t mdi; /* offset 20 */
} vtss_phy_conf_t;

#define VTSS_PORT_INTERFACE_RGMII 17 /* MAC interface of the PHY reset */
#define VTSS_PHY_MEDIA_IF_FI_1000BX 2
#define VTSS_PHY_MEDIA_IF_CU 6

typedef struct {
    int32_t mac_if;   /* offset 0 */
    int32_t media_if; /* offset 4 */
    int32_t rgmii_skew;
} vtss_phy_reset_conf_t;

/* ---- STP ------------------------------------------------------------ */
#define VTSS_STP_STATE_FORWARDING 0
#define VTSS_STP_STATE_DISCARDING 1
#define VTSS_STP_STATE_LEARNING 2

/* ---- GPIO ----------------------------------------------------------- */
#define VTSS_GPIO_OUT 0
#define VTSS_GPIO_IN 1

/* ---- access control entries ----------------------------------------- */
#define VTSS_ACE_TYPE_ANY 0
#define VTSS_ACE_TYPE_ETYPE 1
#define VTSS_ACE_TYPE_LLC 2
#define VTSS_ACE_TYPE_SNAP 3
#define VTSS_ACE_TYPE_ARP 4
#define VTSS_ACE_TYPE_IPV4 5
#define VTSS_ACE_TYPE_IPV6 6

#define VTSS_ACE_ID_LAST 0

typedef struct {
    uint8_t value[6];
    uint8_t mask[6];
} vtss_ace_mac_t;

typedef struct {
    uint8_t cpu; /* 1: matching frames go to the CPU */
    uint8_t cpu_once;
    uint8_t learn;
    uint8_t forward; /* 1: matching frames are still forwarded */
    uint8_t police;
    uint8_t reserved[3];
} vtss_ace_action_t;

typedef struct {
    vtss_ace_mac_t dmac;
    vtss_ace_mac_t smac;
    uint8_t dsap_value;
    uint8_t dsap_mask;
    uint8_t ssap_value;
    uint8_t ssap_mask;
} vtss_ace_frame_llc_t;

typedef struct {
    vtss_ace_id_t id;
    int32_t type; /* VTSS_ACE_TYPE_* */
    uint8_t port_list[VTSS_PORT_COUNT];
    uint8_t reserved[2];
    vtss_ace_action_t action;
    vtss_ace_frame_llc_t llc;
} vtss_ace_t;

/* ---- port settings record of the switch maker ----------------------- */
typedef struct {
    uint8_t enable;
    uint8_t autoneg;
    uint8_t fdx;
    uint8_t fc;
    int32_t speed;
    int32_t media;
    int32_t mtu;
    uint8_t reserved16; /* not interpreted; written back as read */
    uint8_t adv_dis;
    uint8_t max_tags;
    uint8_t reserved19; /* not interpreted; written back as read */
} port_conf_t;

#define PORT_MEDIA_1000X 3
#define PORT_MEDIA_DEFAULT 4

/* ---- operations ----------------------------------------------------- */
vtss_rc vtss_port_status_get(vtss_inst_t inst, vtss_port_no_t port_no, vtss_port_status_t *status);
vtss_rc vtss_port_conf_get(vtss_inst_t inst, vtss_port_no_t port_no, vtss_port_conf_t *conf);
vtss_rc vtss_port_conf_set(vtss_inst_t inst, vtss_port_no_t port_no, const vtss_port_conf_t *conf);

vtss_rc port_conf_get(int32_t port_no, port_conf_t *conf);
vtss_rc port_conf_set(int32_t port_no, const port_conf_t *conf);

vtss_rc vtss_qos_port_conf_get(vtss_inst_t inst, vtss_port_no_t port_no,
                               vtss_qos_port_conf_t *conf);
vtss_rc vtss_qos_port_conf_set(vtss_inst_t inst, vtss_port_no_t port_no,
                               const vtss_qos_port_conf_t *conf);

vtss_rc vtss_phy_conf_set(vtss_inst_t inst, vtss_port_no_t port_no, const vtss_phy_conf_t *conf);
vtss_rc vtss_phy_reset(vtss_inst_t inst, vtss_port_no_t port_no, const vtss_phy_reset_conf_t *conf);

vtss_rc vtss_stp_port_state_set(vtss_inst_t inst, vtss_port_no_t port_no, int32_t state);

vtss_rc vtss_vlan_port_members_get(vtss_inst_t inst, vtss_vid_t vid,
                                   uint8_t member[VTSS_PORT_COUNT]);
vtss_rc vtss_vlan_port_members_set(vtss_inst_t inst, vtss_vid_t vid,
                                   const uint8_t member[VTSS_PORT_COUNT]);
vtss_rc vtss_vlan_port_conf_get(vtss_inst_t inst, vtss_port_no_t port_no,
                                vtss_vlan_port_conf_t *conf);
vtss_rc vtss_vlan_port_conf_set(vtss_inst_t inst, vtss_port_no_t port_no,
                                const vtss_vlan_port_conf_t *conf);
vtss_rc vtss_isolated_vlan_set(vtss_inst_t inst, vtss_vid_t vid, uint8_t isolated);

vtss_rc vtss_gpio_mode_set(vtss_inst_t inst, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                           int32_t mode);
vtss_rc vtss_gpio_read(vtss_inst_t inst, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                       uint8_t *value);
vtss_rc vtss_gpio_write(vtss_inst_t inst, vtss_chip_no_t chip_no, vtss_gpio_no_t gpio_no,
                        uint8_t value);

vtss_rc vtss_ace_init(vtss_inst_t inst, int32_t type, vtss_ace_t *ace);
vtss_rc vtss_ace_add(vtss_inst_t inst, vtss_ace_id_t ace_id_before, const vtss_ace_t *ace);
vtss_rc vtss_ace_del(vtss_inst_t inst, vtss_ace_id_t ace_id);

#ifdef __cplusplus
} /* extern "C" */

/* The fixed record: the programs and the library agree on it byte for byte. */
static_assert(sizeof(port_conf_t) == 20, "port_conf_t is 20 bytes");
static_assert(offsetof(port_conf_t, enable) == 0, "enable");
static_assert(offsetof(port_conf_t, autoneg) == 1, "autoneg");
static_assert(offsetof(port_conf_t, fdx) == 2, "fdx");
static_assert(offsetof(port_conf_t, fc) == 3, "fc");
static_assert(offsetof(port_conf_t, speed) == 4, "speed");
static_assert(offsetof(port_conf_t, media) == 8, "media");
static_assert(offsetof(port_conf_t, mtu) == 12, "mtu");
static_assert(offsetof(port_conf_t, reserved16) == 16, "byte 16");
static_assert(offsetof(port_conf_t, adv_dis) == 17, "adv_dis");
static_assert(offsetof(port_conf_t, max_tags) == 18, "max_tags");
static_assert(offsetof(port_conf_t, reserved19) == 19, "byte 19");

/* Offsets the programs depend on in the vendor's records. */
static_assert(offsetof(vtss_port_conf_t, if_type) == 0, "interface type first");
static_assert(offsetof(vtss_qos_port_conf_t, policer_rate) == 4, "ingress limit");
static_assert(offsetof(vtss_qos_port_conf_t, policer_frame_rate) == 8, "flag 8");
static_assert(offsetof(vtss_qos_port_conf_t, policer_enable) == 10, "flag 10");
static_assert(offsetof(vtss_qos_port_conf_t, shaper_rate) == 80, "egress limit");
static_assert(offsetof(vtss_phy_conf_t, mdi) == 20, "PHY field at 20");
static_assert(offsetof(vtss_phy_reset_conf_t, mac_if) == 0, "MAC interface");
static_assert(offsetof(vtss_phy_reset_conf_t, media_if) == 4, "media interface");
static_assert(sizeof(vtss_port_status_t) == 12, "port status");
static_assert(sizeof(vtss_port_conf_t) == 20, "vendor port conf");
static_assert(sizeof(vtss_vlan_port_conf_t) == 16, "VLAN port conf");
static_assert(sizeof(vtss_qos_port_conf_t) == 84, "QoS port conf");
static_assert(sizeof(vtss_phy_conf_t) == 24, "PHY conf");
static_assert(sizeof(vtss_phy_reset_conf_t) == 12, "PHY reset conf");
static_assert(sizeof(vtss_ace_t) == 72, "ACE");
#endif

#endif /* SWITCHLIB_VTSS_SWITCH_H */
