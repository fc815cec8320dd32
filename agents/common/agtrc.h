/* Agent return codes as catalog message numbers. */
#ifndef KYX_AGENTS_COMMON_AGTRC_H
#define KYX_AGENTS_COMMON_AGTRC_H

/* The catalog message of an agent return code. No code has a message of its
   own: each is traced as unknown and gives message 4. */
int agentRcMessage(int agentRc);

#endif
